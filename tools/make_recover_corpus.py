#!/usr/bin/env python3
"""Writes a corpus of ordinary files for bench/recover_measure: English, numeric (CSV) and Chinese
text (UTF-8 and GBK), PNG, PDF, ZIP, DOCX, ELF and SQLite, at sizes from 8 bytes to 10 MB.

    tools/make_recover_corpus.py DIR [SEED]

The files are made here and now from what the machine has (the licence texts in
/usr/share/common-licenses, the Chinese catalog po/zh_CN.po, programs in /usr/bin) or synthesised.
Each file's name says its kind and its size."""
import io
import os
import random
import re
import sqlite3
import struct
import sys
import zipfile
import zlib

SIZES = [8, 16, 40, 64, 100, 300, 1000, 4000, 30000, 200000, 1000000, 10000000]


def english_source():
    parts = []
    folder = "/usr/share/common-licenses"
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="ignore") as f:
                parts.append(f.read())
    return "\n".join(parts)


def chinese_source():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "po", "zh_CN.po"), encoding="utf-8") as f:
        text = f.read()
    lines = re.findall(r'^msgstr "(.*)"$', text, re.M) + re.findall(r'^"(.*)"$', text, re.M)
    lines = [l.replace("\\n", "\n").replace('\\"', '"') for l in lines if re.search(r"[\u4e00-\u9fff]", l)]
    return "\n".join(lines)


def cut_text(rng, source, size, encoding):
    """Text of about size bytes from a random place in source, whole characters, usually ending
    with a line end."""
    out = bytearray()
    start = rng.randrange(len(source))
    i = start
    while len(out) < size:
        out += source[i % len(source)].encode(encoding, errors="ignore")
        i += 1
    text = bytes(out)
    while len(text) > size:
        text = text[:-1]
        try:
            text.decode(encoding)
            break
        except UnicodeDecodeError:
            continue
    if rng.random() < 0.8 and text:
        cut = text[:-1]
        while cut:
            try:
                cut.decode(encoding)
                break
            except UnicodeDecodeError:
                cut = cut[:-1]
        text = cut + b"\n"
    return text


def csv_text(rng, size):
    rows = [b"id,date,amount,account,note\n"]
    total = len(rows[0])
    n = 0
    while total < size:
        n += 1
        row = b"%d,2023-%02d-%02d,%d.%02d,%08d,%s\n" % (
            n, rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 99999), rng.randint(0, 99),
            rng.randint(0, 10**8 - 1), rng.choice([b"ok", b"late", b"refund", b""]))
        rows.append(row)
        total += len(row)
    return b"".join(rows)[:size]


def png(rng, size):
    side = max(1, int((size / 3) ** 0.5))
    raw = bytearray()
    for y in range(side):
        raw.append(0)
        for x in range(side):
            raw += bytes(((x * 7 + y) % 256, (y * 3) % 256, rng.randrange(256)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def pdf(rng, size, words):
    text_lines = []
    total = 0
    while total < size * 0.8:
        line = " ".join(rng.choice(words) for _ in range(10))
        text_lines.append(line)
        total += len(line) + 20
    content = "BT /F1 10 Tf 40 800 Td " + " ".join("(%s) Tj 0 -12 Td" % l for l in text_lines) + " ET"
    stream = content.encode()
    if rng.random() < 0.5:
        stream = zlib.compress(stream)
        filt = b"/Filter /FlateDecode "
    else:
        filt = b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< " + filt + b"/Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def zip_file(rng, size, source, docx):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        if docx:
            z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.'
                       'openxmlformats.org/package/2006/content-types"/>')
            start = rng.randrange(len(source))
            body = source[start:start + size]
            z.writestr("word/document.xml", '<?xml version="1.0"?><w:document><w:body><w:p><w:r>'
                       "<w:t>%s</w:t></w:r></w:p></w:body></w:document>" % body)
        else:
            z.writestr("notes.txt", source[:size // 2])
            z.writestr("data.bin", bytes(rng.randrange(256) for _ in range(size // 2)))
    return buffer.getvalue()


def sqlite_file(rng, size, folder):
    path = os.path.join(folder, ".tmp.sqlite")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("create table t (id integer primary key, name text, value real)")
    rows = max(1, size // 40)
    db.executemany("insert into t values (?, ?, ?)",
                   ((i, "name-%d" % rng.randrange(10**6), rng.random()) for i in range(rows)))
    db.commit()
    db.close()
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def elf_files():
    found = []
    for name in sorted(os.listdir("/usr/bin")):
        path = os.path.join("/usr/bin", name)
        try:
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append((os.path.getsize(path), path))
        except OSError:
            pass
    return sorted(found)


def main():
    folder = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    os.makedirs(folder, exist_ok=True)
    english = english_source()
    chinese = chinese_source()
    words = re.findall(r"[A-Za-z]+", english[:200000])
    elves = elf_files()

    def write(kind, data):
        with open(os.path.join(folder, "%s-%d" % (kind, len(data))), "wb") as f:
            f.write(data)

    for size in SIZES:
        write("text", cut_text(rng, english, size, "utf-8"))
        write("utf8", cut_text(rng, chinese, size, "utf-8"))
        write("gbk", cut_text(rng, chinese, size, "gbk"))
        write("csv", csv_text(rng, size))
        if size >= 64:
            write("png", png(rng, size))
            write("pdf", pdf(rng, size, words))
            write("zip", zip_file(rng, size, english, False))
            write("docx", zip_file(rng, size, english, True))
            write("sqlite", sqlite_file(rng, size, folder))
        fitting = [p for s, p in elves if s <= size * 2 and s >= size // 4]
        if fitting:
            with open(rng.choice(fitting), "rb") as f:
                write("elf", f.read())


if __name__ == "__main__":
    main()
