#include "procs/salvage.h"

#include <algorithm>
#include <cstring>

#include "cipher/wipe.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"
#include "procs/internal/streams.h"

namespace tessaly {

namespace {

// The first limit bytes of an input, then bytes of our own.
class TPrefixStream final : public TInputStream {
public:
    TPrefixStream(TInputStream& in, std::uint64_t limit, std::vector<std::uint8_t> extra)
        : in_(in), limit_(limit), extra_(std::move(extra)) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(limit_ + extra_.size()); }
    std::int64_t Position() override { return static_cast<std::int64_t>(position_); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t done = 0;
        if (position_ < limit_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - position_));
            const std::size_t got = in_.Read(buffer, want);
            position_ += got;
            done = got;
            if (position_ < limit_ || done == count)
                return done;
        }
        const std::uint64_t at = position_ - limit_;
        const std::size_t more =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, extra_.size() - at));
        if (more > 0)
            std::memcpy(buffer + done, extra_.data() + at, more);
        position_ += more;
        return done + more;
    }

private:
    TInputStream& in_;
    std::uint64_t limit_;
    std::vector<std::uint8_t> extra_;
    std::uint64_t position_ = 0;
};

// An output that counts what goes through it.
struct TCountingOutput final : public TOutputStream {
    explicit TCountingOutput(TOutputStream& out) : out(out) {}
    void Write(const std::uint8_t* buffer, std::size_t size) override {
        out.Write(buffer, size);
        count += size;
    }
    TOutputStream& out;
    std::uint64_t count = 0;
};

// An output that keeps nothing of what is written to it.
struct TDiscardingOutput final : public TOutputStream {
    void Write(const std::uint8_t*, std::size_t) override {}
};

// The row's plain block encryption of one block (the chained rows share their plain row's
// cipher and key).
std::vector<std::uint8_t> EncryptBlock(int row, const std::vector<std::uint8_t>& block,
                                       const TKeyBytes8& key8, const TKeyBytes16& key16) {
    TMemoryInputStream in(block);
    TMemoryOutputStream out;
    CryptStreamRow(PlainRowOf(row), in, out, key8, key16, true);
    return {out.Bytes().begin(), out.Bytes().begin() + static_cast<std::ptrdiff_t>(block.size())};
}

// Reads count bytes at offset of a regular file, as the file layer opens it.
std::vector<std::uint8_t> ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
    TFileInputStream in(path);
    std::vector<std::uint8_t> skip(64 * 1024);
    for (std::uint64_t left = offset; left > 0;) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, skip.size()));
        if (in.Read(skip.data(), step) != step)
            throw EReadError(path, "It changed while it was read");
        left -= step;
    }
    std::vector<std::uint8_t> bytes(count);
    if (in.Read(bytes.data(), count) != count)
        throw EReadError(path, "It changed while it was read");
    return bytes;
}

}  // namespace

TSalvageReport SalvageFile(int row, const std::string& inFile, const std::string& outFile,
                           const TKeyBytes8& key8, const TKeyBytes16& key16,
                           const TRunSettings& settings) {
    const std::size_t block = AlgorithmRow(row).blockSize;
    const std::uint64_t first = AlgorithmRow(row).chained ? 1 : 0;  // the chained rows' seed block
    TFileInputStream in(inFile);
    TFileOutputStream out(outFile, &in, settings.replaceExisting, settings.temporaryFile);
    const std::uint64_t size = static_cast<std::uint64_t>(in.Size());
    const std::uint64_t whole = size / block;
    const std::uint64_t tail = size % block;
    TSalvageReport report;

    if (whole < first + 1) {
        report.lost.push_back({0, size, TLoss::NothingToDecrypt});
        out.Commit();
        return report;
    }

    // Is the last whole block a well-formed final block? Decrypt it alone (with the block before
    // it in a chained row).
    const std::uint64_t lastAt = (whole - 1) * block;
    bool wellFormed = true;
    std::vector<std::uint8_t> chain;
    {
        const std::uint64_t from = lastAt - first * block;
        std::vector<std::uint8_t> last =
            ReadAt(inFile, from, static_cast<std::size_t>((first + 1) * block));
        TMemoryInputStream one(last);
        TDiscardingOutput plain;  // only whether it decrypts counts: no copy of its bytes
        try {
            CryptStreamRow(row, one, plain, key8, key16, false, TRunSettings{});
        } catch (const ECipherException&) {
            wellFormed = false;
        }
        WipeBytes(last.data(), last.size());
    }

    // The bytes decrypted: the whole blocks, ending either with the file's own final block or
    // with one made here that holds nothing (count 0) after the data blocks kept.
    std::uint64_t limit = whole * block;
    std::vector<std::uint8_t> extra;
    if (!wellFormed) {
        const bool cut = tail != 0;  // the file ends inside a block: the last whole one is data
        if (!cut) {
            limit -= block;
            report.lost.push_back({lastAt, lastAt + block, TLoss::MalformedFinalBlock});
        }
        std::vector<std::uint8_t> previous(block, 0);
        if (first)
            previous = ReadAt(inFile, limit - block, block);
        extra = EncryptBlock(row, previous, key8, key16);
    }
    if (tail != 0)
        report.lost.push_back(
            {whole * block, size, wellFormed ? TLoss::TrailingBytes : TLoss::PartialBlock});

    TPrefixStream prefix(in, limit, std::move(extra));
    TCountingOutput counted(out);
    CryptStreamRow(row, prefix, counted, key8, key16, false, settings);
    report.written = counted.count;
    report.finalBlockKept = wellFormed;
    in.CheckUnchanged();
    out.Commit();
    return report;
}

}  // namespace tessaly
