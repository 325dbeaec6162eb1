/*
 * Guesses which algorithm row encrypted a file by decrypting only samples of it.
 * ReadIdentifySample reads the file's size, its head and its last 48 bytes once, and
 * JudgeRowsUnderKeys decrypts, for each row whose layout fits that size, the first data blocks and
 * the final block with keys from the passphrase. MoreLikely ranks the resulting fits so that
 * IdentifyFile can sort them best first, and RowVerdict turns each fit into a line of text.
 * Without a passphrase, IdentifyFile judges rows by length alone and hands them to
 * RankBlowfishRows.
 */
#include "procs/identify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cipher/key_digest.h"
#include "cipher/spans.h"
#include "cipher/wipe.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/file_layout.h"
#include "procs/file_streams.h"
#include "procs/recover.h"

namespace tessaly {

namespace {

std::size_t BlockSize(int row) {
    return AlgorithmRow(row).blockSize;
}

// The blocks of one row to decrypt: `blocks` data blocks at data (chained from chain, the block
// before them, in a chained row), and the final block with prev, the block before it.
struct TRowBlocks {
    std::uint8_t* data;
    std::size_t blocks;
    const std::uint8_t* chain;
    std::uint8_t* finalBlock;
    const std::uint8_t* prev;
};

// Decrypts the data blocks in place, then the final block in a local copy that is written back. In
// a chained row, the data blocks chain from a copy of in.chain and the final block from in.prev,
// so the final block decrypts correctly even when the data blocks before it were never read. The
// chain copy and the decrypted final block are wiped before returning.
template <class TBlock, class Whole, class WholeCbc, class One, class OneCbc>
void DecryptBlocks(const TRowBlocks& in, bool chained, Whole whole, WholeCbc wholeCbc, One one,
                   OneCbc oneCbc) {
    TBlock block, previous;
    std::memcpy(block.data(), in.finalBlock, block.size());
    if (chained) {
        TBlock chain;
        std::memcpy(chain.data(), in.chain, chain.size());
        wholeCbc(chain, in.data, in.blocks);
        std::memcpy(previous.data(), in.prev, previous.size());
        oneCbc(previous, block);
        Wipe(chain);
    } else {
        whole(in.data, in.blocks);
        one(block);
    }
    std::memcpy(in.finalBlock, block.data(), block.size());
    Wipe(block);
}

// Picks the cipher and block type for the row. DES takes the 8-byte key and the other ciphers take
// the 16-byte one; Rijndael alone works in 16-byte blocks. Each key schedule is wiped when its
// case ends.
void DecryptRow(int row, const TKeyBytes8& key8, const TKeyBytes16& key16, const TRowBlocks& in) {
    const bool chained = AlgorithmRow(row).chained;
    switch (AlgorithmRow(row).cipher) {
        case TRowCipher::Blowfish: {
            TBlowfishSchedule context;
            TWipeOnExit wipe(context);
            BlowfishInit(key16, context);
            DecryptBlocks<TBlock8>(
                in, chained, [&](auto* d, auto n) { BlowfishCryptBlocks(context, d, n); },
                [&](auto& c, auto* d, auto n) { BlowfishCryptBlocksCbc(context, c, d, n, false); },
                [&](auto& b) { BlowfishCryptBlock(context, b, false); },
                [&](auto& p, auto& b) { BlowfishCryptBlockCbc(context, p, b, false); });
            break;
        }
        case TRowCipher::Des: {
            TDesSchedule context;
            TWipeOnExit wipe(context);
            DesInit(key8, context, false);
            DecryptBlocks<TBlock8>(
                in, chained, [&](auto* d, auto n) { DesCryptBlocks(context, d, n); },
                [&](auto& c, auto* d, auto n) { DesCryptBlocksCbc(context, c, d, n); },
                [&](auto& b) { DesCryptBlock(context, b); },
                [&](auto& p, auto& b) { DesCryptBlockCbc(context, p, b); });
            break;
        }
        case TRowCipher::TripleDes: {
            TTripleDesSchedule context;
            TWipeOnExit wipe(context);
            TripleDesInit(key16, context, false);
            DecryptBlocks<TBlock8>(
                in, chained, [&](auto* d, auto n) { TripleDesCryptBlocks(context, d, n); },
                [&](auto& c, auto* d, auto n) { TripleDesCryptBlocksCbc(context, c, d, n); },
                [&](auto& b) { TripleDesCryptBlock(context, b); },
                [&](auto& p, auto& b) { TripleDesCryptBlockCbc(context, p, b); });
            break;
        }
        case TRowCipher::Rijndael: {
            TRijndaelSchedule context;
            TWipeOnExit wipe(context);
            RijndaelInit(key16, context, false);
            DecryptBlocks<TBlock16>(
                in, chained, [&](auto* d, auto n) { RijndaelCryptBlocks(context, d, n); },
                [&](auto& c, auto* d, auto n) { RijndaelCryptBlocksCbc(context, c, d, n); },
                [&](auto& b) { RijndaelCryptBlock(context, b); },
                [&](auto& p, auto& b) { RijndaelCryptBlockCbc(context, p, b); });
            break;
        }
    }
}

// The end of the file: enough bytes to hold every row's final block and the block before it,
// whatever bytes trail them.
constexpr std::size_t kTailSize = 3 * 16;

// Judges one row: decrypts the data blocks that give the first kContentSampleSize bytes of
// output, and the final block. tail holds the file's last bytes, from tailStart on.
TRowFit JudgeRow(int row, const TKeyBytes8& key8, const TKeyBytes16& key16,
                 const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& tail,
                 std::uint64_t tailStart, std::uint64_t size, TContentDetail detail,
                 std::size_t limit = kContentSampleSize) {
    const std::size_t block = BlockSize(row);
    const std::size_t first = AlgorithmRow(row).chained ? 1 : 0;  // the data blocks' first index
    // The data blocks lie between the seed block of a chained row and the final block. For
    // example, 1000 bytes in 8-byte chained blocks gives 125 - 1 - 1 = 123. Callers pass only rows
    // whose layout fits the size.
    const std::uint64_t dataBlocks = size / block - first - 1;
    // With limit 0, as in the quick check, no data block is decrypted and only the final block is
    // judged.
    const std::size_t sampled =
        static_cast<std::size_t>(std::min<std::uint64_t>(dataBlocks, limit / block));
    // This is the final block's index in tail, which holds the file's bytes from tailStart on.
    const std::size_t finalAt = static_cast<std::size_t>(FinalBlockOffset(row, size) - tailStart);

    // One more block than the sample, so the final block's bytes can be appended after it.
    TSecretBytes output(sampled * block + block);
    std::memcpy(output.data(), head.data() + first * block, sampled * block);
    std::uint8_t finalBlock[16], chain[16] = {}, prev[16] = {};
    std::memcpy(finalBlock, tail.data() + finalAt, block);
    if (first) {
        std::memcpy(chain, head.data(), block);
        std::memcpy(prev, tail.data() + finalAt - block, block);
    }
    DecryptRow(row, key8, key16, {output.data(), sampled, chain, finalBlock, prev});

    TRowFit fit;
    fit.row = row;
    fit.decrypted = true;
    fit.trailingBytes = LayoutTrailingBytes(row, size);
    // The decrypted final block's last byte counts how many of its bytes are output.
    const std::size_t count = finalBlock[block - 1];
    fit.finalCount = static_cast<int>(count);
    fit.finalBlockWellFormed = FinalBlockCount(std::span(finalBlock, block)).has_value();
    // With 8-byte blocks and a count of 3, the well-formedness check covered the 5 other bytes.
    fit.finalBlockCheckedBytes = fit.finalBlockWellFormed ? block - count : 0;
    std::size_t length = sampled * block;
    // Only when no data block was left out do the final block's first count bytes follow the
    // sample directly. Otherwise the final bytes would not join on to what was decrypted.
    if (sampled == dataBlocks) {  // the output ends within the sample: add the final bytes
        const std::size_t tailBytes = std::min(count, block);
        std::memcpy(output.data() + length, finalBlock, tailBytes);
        length += tailBytes;
    }
    WipeBytes(finalBlock, sizeof finalBlock);
    fit.sampleSize = std::min(length, kContentSampleSize);
    fit.content = JudgeContent({output.data(), fit.sampleSize}, detail);
    return fit;
}

}  // namespace

// The head reserves 16 bytes beyond the content sample for a chained row's seed block of the
// largest block size. For a file shorter than 48 bytes, the tail is the whole file.
TIdentifySample ReadIdentifySample(const std::string& path) {
    const TFileSampleReader reader(path);
    TIdentifySample sample;
    sample.size = reader.Size();
    // The start: the first kContentSampleSize bytes of output and the chained seed block. The
    // end: the final block and the one before it.
    sample.head = reader.Read(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(sample.size, kContentSampleSize + 16)));
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(sample.size, kTailSize));
    sample.tail = reader.Read(sample.size - tailSize, tailSize);
    return sample;
}

std::vector<TRowFit> JudgeRowsUnderKeys(const TIdentifySample& sample, const TKeyBytes8& key8,
                                        const TKeyBytes16& key16, TContentDetail detail,
                                        bool skipMalformed) {
    // This is where tail begins in the file, so that JudgeRow can index the final block within it.
    const std::uint64_t tailStart = sample.size - sample.tail.size();
    std::vector<TRowFit> fits;
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        if (!LayoutFits(row, sample.size))
            continue;
        // The quick pass decrypts only the final block. A row that fails that check is reported as
        // random data without its content being decrypted.
        if (skipMalformed) {
            TRowFit quick = JudgeRow(row, key8, key16, sample.head, sample.tail, tailStart,
                                     sample.size, detail, 0);
            if (!quick.finalBlockWellFormed) {
                quick.content = {};
                quick.content.random = true;
                fits.push_back(quick);
                continue;
            }
        }
        fits.push_back(
            JudgeRow(row, key8, key16, sample.head, sample.tail, tailStart, sample.size, detail));
    }
    return fits;
}

// Acts as the ordering for stable_sort: true when a is ranked above b. The tests are applied in
// order of decreasing weight, and fits that tie at every step compare false both ways, so they
// keep their row order.
bool MoreLikely(const TRowFit& a, const TRowFit& b) {
    // A wrong row passes the final block's check about once in 256 tries; everything else a
    // wrong row's output can show by chance, random bytes of no known type above all.
    if (a.finalBlockWellFormed != b.finalBlockWellFormed)
        return a.finalBlockWellFormed;
    // The tool writes whole blocks: bytes after the final block come only from damage.
    if ((a.trailingBytes == 0) != (b.trailingBytes == 0))
        return a.trailingBytes == 0;
    if (a.content.known != b.content.known)
        return a.content.known;
    // Each byte that the check found as encryption writes it makes chance 256 times rarer.
    if (a.finalBlockCheckedBytes != b.finalBlockCheckedBytes)
        return a.finalBlockCheckedBytes > b.finalBlockCheckedBytes;
    if (a.content.random != b.content.random)
        return !a.content.random;
    // Lower entropy ranks higher, since it is less like random bytes.
    return a.content.entropy < b.content.entropy;
}

std::vector<TRowFit> IdentifyFile(const std::string& path, const TSecretBytes* passphrase) {
    // Without a passphrase, each row whose length fits gets a fit that is not decrypted, carrying
    // only its row and trailing bytes.
    if (!passphrase) {
        const TFileSampleReader reader(path);
        std::vector<TRowFit> fits;
        for (int row = 0; row < kAlgorithmRowCount; ++row) {
            if (LayoutFits(row, reader.Size())) {
                TRowFit fit;
                fit.row = row;
                fit.trailingBytes = LayoutTrailingBytes(row, reader.Size());
                fits.push_back(fit);
            }
        }
        RankBlowfishRows(path, fits);
        return fits;
    }
    const TIdentifySample sample = ReadIdentifySample(path);
    const TPassphraseKeys keys(passphrase->view());
    std::vector<TRowFit> fits = JudgeRowsUnderKeys(sample, keys.key8, keys.key16);
    // A stable sort keeps equally likely rows in row order.
    std::stable_sort(fits.begin(), fits.end(), MoreLikely);
    return fits;
}

namespace {

// Yields an empty string when no bytes trail the final block. Otherwise it gives, for example, ";
// 1 byte after the final block, ignored" or "; 5 bytes after the final block, ignored".
std::string TrailingNote(const TRowFit& fit) {
    if (fit.trailingBytes == 0)
        return {};
    return "; " + std::to_string(fit.trailingBytes) +
           (fit.trailingBytes == 1 ? " byte" : " bytes") + " after the final block, ignored";
}

}  // namespace

// An undecrypted fit shows its structure text, or "length fits" when that is empty. A decrypted
// one shows the final block's check, then the content, for example "final block well-formed; data
// of no known type, 7.12 bits of entropy per byte".
std::string RowVerdict(const TRowFit& fit) {
    if (!fit.decrypted)
        return (fit.structure.empty() ? "length fits" : fit.structure) + TrailingNote(fit);
    std::string verdict =
        fit.finalBlockWellFormed ? "final block well-formed; " : "final block malformed; ";
    if (fit.sampleSize == 0) {
        verdict += "empty";
    } else if (fit.content.random) {
        verdict += "random data";
    } else if (fit.content.known) {
        verdict += fit.content.type;
    } else {
        char entropy[32];
        std::snprintf(entropy, sizeof entropy, "%.2f", fit.content.entropy);
        verdict += "data of no known type, ";
        verdict += entropy;
        verdict += " bits of entropy per byte";
    }
    return verdict + TrailingNote(fit);
}

}  // namespace tessaly
