#!/usr/bin/env python3
"""Measures `tessaly-cli recover` on files found on this machine: each file encrypted under the
Blowfish rows 0 and 1 with its own random passphrase by tessaly-cli itself, then recovered without
the passphrase, and counted per kind and size as exact, refused or wrong (written, but not the
original). Wrong must be 0.

    tools/recover_corpus.py TESSALY_CLI WORK_DIR [--per-kind N] [--seed S] [--max-size BYTES]

The corpus is picked anew on each run from /usr/share/doc, /usr/share/pixmaps, /usr/share/icons,
/usr/share, /usr/lib, /usr/bin and Python's test data: files sorted by what their bytes say they
are (gzip, PNG, GIF, JPEG, BMP, PDF, ZIP, tar, xz, SQLite, ELF, XML or HTML, English text), spread
over sizes. Chinese text is taken from the Chinese lines found (the message catalogs and locale
files) and written in UTF-8 and in GBK; UTF-16 text (with and without a byte-order mark, both byte
orders) from English text found; tar archives (ustar, GNU and pax), tar.gz, xz and bzip2 files are
packed from files found, with Python's own modules; all-zero and one-byte files are made. Files
below 64 bytes are left out: under that recover refuses rather than guesses.

With --why, each refusal's reason (recover's message) is listed under its kind.
"""
import bz2
import io
import lzma
import tarfile
import argparse
import gzip
import os
import random
import re
import subprocess
import sys
from collections import defaultdict

ROOTS = ["/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons", "/usr/share", "/usr/lib",
         "/usr/bin", "/root/.pyenv/versions"]
BUCKETS = [(64, 1024, "64B-1K"), (1024, 65536, "1K-64K"), (65536, 1 << 20, "64K-1M"),
           (1 << 20, 1 << 40, "1M+")]


def bucket(size):
    for low, high, name in BUCKETS:
        if low <= size < high:
            return name
    return None


def kind_of(head, path):
    """The kind a file's first bytes (and for text, its name) say it is."""
    if head.startswith(b"\x1f\x8b\x08"):
        return "gzip"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "PNG"
    if head.startswith((b"GIF87a", b"GIF89a")):
        return "GIF"
    if head.startswith(b"\xff\xd8\xff"):
        return "JPEG"
    if head.startswith(b"BM") and len(head) > 26:
        return "BMP"
    if head.startswith(b"%PDF-"):
        return "PDF"
    if head.startswith(b"PK\x03\x04"):
        return "ZIP"
    if len(head) >= 262 and head[257:262] == b"ustar":
        return "tar"
    if head.startswith(b"\xfd7zXZ\x00"):
        return "xz"
    if head.startswith(b"SQLite format 3\x00"):
        return "SQLite"
    if head.startswith(b"\x7fELF"):
        return "ELF"
    try:
        text = head.decode("ascii")
    except UnicodeDecodeError:
        return None
    if any(c < " " and c not in "\t\r\n\f" for c in text):
        return None
    if path.endswith((".xml", ".html", ".htm", ".svg")) or text.lstrip().startswith("<"):
        return "XML/HTML"
    return "English text"


def walk(limit_per_root=20000):
    for root in ROOTS:
        seen = 0
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                seen += 1
                if seen > limit_per_root:
                    break
                yield path
            if seen > limit_per_root:
                break


def found_files(args, rng):
    by_kind = defaultdict(lambda: defaultdict(list))
    for path in walk():
        try:
            size = os.path.getsize(path)
            if size < 64 or size > args.max_size:
                continue
            with open(path, "rb") as f:
                head = f.read(512)
        except OSError:
            continue
        kind = kind_of(head, path)
        if kind:
            by_kind[kind][bucket(size)].append(path)
    corpus = []
    for kind, buckets in sorted(by_kind.items()):
        picked = []
        names = [name for _, _, name in BUCKETS if buckets.get(name)]
        # Round robin over the sizes, random within each.
        pools = {name: rng.sample(buckets[name], len(buckets[name])) for name in names}
        while len(picked) < args.per_kind and any(pools.values()):
            for name in names:
                if pools[name] and len(picked) < args.per_kind:
                    picked.append(pools[name].pop())
        for path in picked:
            with open(path, "rb") as f:
                corpus.append((kind, os.path.basename(path), f.read()))
    return corpus


def chinese_lines():
    lines = []
    sources = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "po", "zh_CN.po")]
    for folder, _, files in os.walk("/usr/share/i18n"):
        sources += [os.path.join(folder, n) for n in files if "zh" in n.lower()]
    for path in sources:
        try:
            with open(path, encoding="utf-8", errors="ignore") as f:
                for line in f:
                    if re.search("[\u4e00-\u9fff]", line):
                        lines.append(line)
        except OSError:
            pass
    return lines


def packed_files(rng, found):
    """Archives and compressed files packed here from files found: users keep these more often
    than the machine holds them."""
    corpus = []
    sources = [(name, data) for kind, name, data in found if len(data) < 300000]
    if not sources:
        return corpus
    formats = [("ustar", tarfile.USTAR_FORMAT), ("GNU tar", tarfile.GNU_FORMAT),
               ("pax tar", tarfile.PAX_FORMAT)]
    for i in range(6):
        members = rng.sample(sources, min(len(sources), rng.randrange(1, 4)))
        label, fmt = formats[i % 3]
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=fmt) as tar:
            for name, data in members:
                info = tarfile.TarInfo(("a-rather-long-folder-name/" * (i % 2 * 5)) + name)
                info.size = len(data)
                info.mtime = rng.randrange(1 << 31)
                tar.addfile(info, io.BytesIO(data))
        archive = buffer.getvalue()
        corpus.append((label, f"{label.replace(' ', '-')}-{i}.tar", archive))
        corpus.append(("tar.gz", f"packed-{i}.tar.gz", gzip.compress(archive, mtime=0)))
    for i in range(8):
        name, data = rng.choice(sources)
        check = [lzma.CHECK_CRC64, lzma.CHECK_CRC32, lzma.CHECK_SHA256, lzma.CHECK_NONE][i % 4]
        corpus.append(("xz", f"{name}-{i}.xz", lzma.compress(data, check=check)))
        corpus.append(("bzip2", f"{name}-{i}.bz2", bz2.compress(data)))
    return corpus


def made_files(args, rng, english):
    corpus = []
    lines = chinese_lines()
    sizes = [100, 700, 1500, 3000, 6000, 20000, 150000]
    for size in sizes:
        if lines:
            start = rng.randrange(len(lines))
            text = "".join(lines[start:] + lines[:start])
            while len(text.encode("utf-8")) < size:
                text += text
            utf8 = text.encode("utf-8")[:size].decode("utf-8", errors="ignore")
            corpus.append(("Chinese UTF-8", f"zh-{size}.txt", utf8.encode("utf-8")))
            gbk = utf8.encode("gbk", errors="ignore")
            corpus.append(("Chinese GBK", f"zh-gbk-{size}.txt", gbk))
        # UTF-16 from English text that is text throughout (no backspaces of overstrike, say).
        clean = [t for t in english
                 if all(c >= 32 or c in b"\t\r\n\f" for c in t[: size // 2]) and max(t) < 128]
        if clean:
            source = rng.choice(clean)
            piece = source[: size // 2].decode("ascii")
            encoding = ["utf-16", "utf-16-le", "utf-16-be"][sizes.index(size) % 3]
            corpus.append(("UTF-16", f"{encoding}-{size}.txt", piece.encode(encoding)))
        corpus.append(("all zero", f"zero-{size}", bytes(size)))
        corpus.append(("one byte repeated", f"byte-{size}", bytes([rng.randrange(1, 256)]) * size))
    return corpus


def run(cli, args, stdin=None):
    return subprocess.run([cli] + args, input=stdin, capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("cli")
    parser.add_argument("work")
    parser.add_argument("--per-kind", type=int, default=10)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-size", type=int, default=4 << 20)
    parser.add_argument("--why", action="store_true", help="list each refusal's reason")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    os.makedirs(args.work, exist_ok=True)

    corpus = found_files(args, rng)
    english = [data for kind, _, data in corpus if kind == "English text"]
    corpus += packed_files(rng, corpus)
    corpus += made_files(args, rng, english)
    corpus = [c for c in corpus if len(c[2]) >= 64]

    counts = defaultdict(lambda: {"exact": 0, "refused": 0, "wrong": 0})
    wrong = []
    why = defaultdict(list)
    plain = os.path.join(args.work, "plain")
    enc = os.path.join(args.work, "enc")
    out = os.path.join(args.work, "out")
    for kind, name, data in corpus:
        with open(plain, "wb") as f:
            f.write(data)
        for row in (0, 1):
            passphrase = "%032x" % rng.getrandbits(128)
            r = run(args.cli, ["encrypt", "-q", "-f", "-a", str(row), "--passphrase-file", "-",
                               plain, enc], (passphrase + "\n").encode())
            if r.returncode != 0:
                sys.exit(f"encrypt failed for {name}: {r.stderr.decode()}")
            if os.path.exists(out):
                os.remove(out)
            r = run(args.cli, ["recover", "-f", enc, out])
            written = os.path.exists(out)
            if written:
                with open(out, "rb") as f:
                    same = f.read() == data
            key = (kind, bucket(len(data)))
            if written and same and r.returncode == 0:
                counts[key]["exact"] += 1
            elif written:
                counts[key]["wrong"] += 1
                wrong.append(f"{kind} {name} ({len(data)} B) row {row}: {r.stdout.decode()}")
            else:
                counts[key]["refused"] += 1
                reason = (r.stderr or r.stdout).decode(errors="replace").strip().splitlines()
                why[kind].append(f"{name} ({len(data)} B) row {row}: " +
                                 (reason[-1] if reason else f"exit {r.returncode}"))

    print(f"seed {seed}; {len(corpus)} files, each under rows 0 and 1")
    print(f"{'kind':20} {'size':8} {'exact':>6} {'refused':>8} {'wrong':>6}")
    total = {"exact": 0, "refused": 0, "wrong": 0}
    for (kind, size), c in sorted(counts.items()):
        print(f"{kind:20} {size:8} {c['exact']:6} {c['refused']:8} {c['wrong']:6}")
        for k in total:
            total[k] += c[k]
    runs = sum(total.values())
    print(f"{'all':20} {'':8} {total['exact']:6} {total['refused']:8} {total['wrong']:6}"
          f"   exact {100.0 * total['exact'] / max(runs, 1):.1f} %")
    kinds = defaultdict(lambda: {"exact": 0, "refused": 0, "wrong": 0})
    for (kind, _), c in counts.items():
        for k in c:
            kinds[kind][k] += c[k]
    print("per kind: " + ", ".join(f"{kind} {c['exact']}/{c['refused']}/{c['wrong']}"
                                   for kind, c in sorted(kinds.items())))
    if args.why:
        for kind, reasons in sorted(why.items()):
            for line in reasons:
                print(f"REFUSED {kind}: {line}")
    for line in wrong:
        print("WRONG:", line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
