#include "procs/salvage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cipher/wipe.h"
#include "procs/algorithms.h"
#include "procs/exceptions.h"
#include "procs/file_layout.h"
#include "procs/file_streams.h"
#include "procs/internal/streams.h"

namespace tessaly {

namespace {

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

// An output that counts what goes through it and notes the last whole block that is a well-formed
// final block: where the data of a file extended by blocks of junk ends. An output written as it
// stands cannot take back what it was given, so, holding, it keeps back what follows the last
// well-formed final block until the next one comes or the end (End) says where the data ends, up
// to holdLimit bytes; more than that goes out unchecked, and is counted.
class TFinalBlockWatch final : public TOutputStream {
public:
    TFinalBlockWatch(TOutputStream& out, std::size_t block, bool holding)
        : out_(out), block_(block), holding_(holding) {}
    TFinalBlockWatch(const TFinalBlockWatch&) = delete;
    TFinalBlockWatch& operator=(const TFinalBlockWatch&) = delete;
    ~TFinalBlockWatch() override {
        Wipe(partial_);
        WipeBytes(held_.data(), held_.size());
    }

    void Write(const std::uint8_t* buffer, std::size_t size) override {
        if (!holding_)
            Give(buffer, size);
        for (std::size_t i = 0; i < size;) {
            const std::size_t n = std::min(size - i, block_ - filled_);
            std::memcpy(partial_.data() + filled_, buffer + i, n);
            filled_ += n;
            i += n;
            if (filled_ == block_) {
                if (const auto c = FinalBlockCount(std::span(partial_.data(), block_))) {
                    lastFinal_ = count_;
                    lastFinalData_ = count_ + *c;
                    Release();  // what came before this block is data
                }
                if (holding_)
                    Hold(partial_.data(), block_);
                count_ += block_;
                filled_ = 0;
            }
        }
    }

    // Bytes written to the watch.
    std::uint64_t Count() const { return count_ + filled_; }
    // The output offset of the last whole block that is a well-formed final block, and where its
    // data ends; nothing when there is none.
    std::optional<std::uint64_t> LastFinal() const { return lastFinal_; }
    std::uint64_t LastFinalDataEnd() const { return lastFinalData_; }

    // When holding: the output ends at dataEnd (at most Count()); what is held up to there goes
    // out, the rest is dropped. The bytes given to the output.
    std::uint64_t End(std::uint64_t dataEnd) {
        Hold(partial_.data(), filled_);
        const std::uint64_t heldFrom = given_;
        const std::uint64_t keep = dataEnd > heldFrom ? dataEnd - heldFrom : 0;
        Give(held_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(keep, held_.size())));
        WipeBytes(held_.data(), held_.size());
        held_.clear();
        return given_;
    }

private:
    static constexpr std::size_t kHoldLimit = 1 << 20;

    void Give(const std::uint8_t* bytes, std::size_t size) {
        out_.Write(bytes, size);
        given_ += size;
    }

    // Holds bytes after a well-formed final block; gives them when there is none, or when more
    // than the limit are held.
    void Hold(const std::uint8_t* bytes, std::size_t size) {
        held_.insert(held_.end(), bytes, bytes + size);
        if (!lastFinal_ || held_.size() > kHoldLimit)
            Release();
    }

    void Release() {
        if (!holding_)
            return;
        Give(held_.data(), held_.size());
        WipeBytes(held_.data(), held_.size());
        held_.clear();
    }

    TOutputStream& out_;
    std::size_t block_;
    bool holding_;
    std::array<std::uint8_t, 16> partial_{};
    std::size_t filled_ = 0;
    std::uint64_t count_ = 0;
    std::optional<std::uint64_t> lastFinal_;
    std::uint64_t lastFinalData_ = 0;
    std::vector<std::uint8_t> held_;  // when holding: what follows the bytes given
    std::uint64_t given_ = 0;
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

// A damaged file as the row's decrypting takes it: read once, front to back, the whole blocks
// passed on as they come but the last few held back until the input ends, since only then is it
// known which block is the last whole one and whether it is a well-formed final block. The end
// is then the file's own final block, or one made here that holds nothing (count 0) after the
// data blocks kept. So a pipe, whose size is known only at its end, is read as a file is, in
// constant memory.
class TSalvageInput final : public TInputStream {
public:
    TSalvageInput(TInputStream& in, int row, const TKeyBytes8& key8, const TKeyBytes16& key16)
        : in_(in),
          row_(row),
          key8_(key8),
          key16_(key16),
          block_(AlgorithmRow(row).blockSize),
          seedBlocks_(AlgorithmRow(row).chained ? 1 : 0),
          hold_(3 * block_),
          buffer_(kBufferSize) {}

    // Reads ahead until the input's end is known or more than the held-back bytes have come.
    void Start() {
        while (!decided_ && held() <= hold_)
            Fill();
    }
    // Whether the input ended too short to hold one block that can be decrypted (known after
    // Start()).
    bool NothingToDecrypt() const { return decided_ && nothing_; }
    // Once the input has ended: the ranges lost, and whether the file's own final block is kept.
    const std::vector<TLostRange>& Lost() const { return lost_; }
    bool FinalBlockKept() const { return wellFormed_; }

    std::int64_t Size() override {
        return decided_ ? static_cast<std::int64_t>(taken_ + ending_.size()) : in_.Size();
    }
    std::int64_t Position() override { return static_cast<std::int64_t>(position_); }
    std::size_t Read(std::uint8_t* data, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            if (decided_) {
                const std::size_t n = std::min(count - done, ending_.size() - endingAt_);
                std::memcpy(data + done, ending_.data() + endingAt_, n);
                endingAt_ += n;
                done += n;
                position_ += n;
                break;
            }
            if (held() > hold_) {
                const std::size_t n = std::min(count - done, held() - hold_);
                std::memcpy(data + done, buffer_.data() + begin_, n);
                begin_ += n;
                taken_ += n;
                done += n;
                position_ += n;
                continue;
            }
            Fill();
        }
        return done;
    }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    std::size_t held() const { return end_ - begin_; }

    // Moves the held bytes to the front of the buffer and reads behind them; an input that gives
    // fewer bytes than asked has ended.
    void Fill() {
        std::memmove(buffer_.data(), buffer_.data() + begin_, held());
        end_ = held();
        begin_ = 0;
        const std::size_t want = buffer_.size() - end_;
        const std::size_t got = in_.Read(buffer_.data() + end_, want);
        end_ += got;
        if (got < want)
            Decide();
    }

    // The input byte at offset, one of those held.
    const std::uint8_t* At(std::uint64_t offset) const {
        return buffer_.data() + begin_ + static_cast<std::size_t>(offset - taken_);
    }

    // The end of the input is known: judges the last whole block and makes the rest of what is
    // to be decrypted. Every offset read here lies among the bytes held back.
    void Decide() {
        decided_ = true;
        const std::uint64_t size = taken_ + held();
        const std::uint64_t whole = size / block_;
        const std::uint64_t tail = size % block_;
        if (whole < seedBlocks_ + 1) {
            nothing_ = true;
            wellFormed_ = false;
            lost_.push_back({0, size, TLoss::NothingToDecrypt});
            return;
        }

        // Is the last whole block a well-formed final block? Decrypt it alone (with the block
        // before it in a chained row).
        const std::uint64_t lastAt = (whole - 1) * block_;
        {
            const std::uint8_t* from = At(lastAt - seedBlocks_ * block_);
            std::vector<std::uint8_t> last(from, from + (seedBlocks_ + 1) * block_);
            TMemoryInputStream one(last);
            TDiscardingOutput plain;  // only whether it decrypts counts: no copy of its bytes
            try {
                CryptStreamRow(row_, one, plain, key8_, key16_, false, TRunSettings{});
            } catch (const ECipherException&) {
                wellFormed_ = false;
            }
            WipeBytes(last.data(), last.size());
        }

        std::uint64_t limit = whole * block_;
        std::vector<std::uint8_t> extra;
        if (!wellFormed_) {
            const bool cut = tail != 0;  // the file ends inside a block: the last whole one is data
            if (!cut) {
                limit -= block_;
                lost_.push_back({lastAt, lastAt + block_, TLoss::MalformedFinalBlock});
            }
            std::vector<std::uint8_t> previous(block_, 0);
            if (seedBlocks_ != 0)
                previous.assign(At(limit - block_), At(limit));
            extra = EncryptBlock(row_, previous, key8_, key16_);
        }
        if (tail != 0) {
            lost_.push_back(
                {whole * block_, size, wellFormed_ ? TLoss::TrailingBytes : TLoss::PartialBlock});
        }
        ending_.assign(At(taken_), At(limit));
        ending_.insert(ending_.end(), extra.begin(), extra.end());
    }

    TInputStream& in_;
    int row_;
    const TKeyBytes8& key8_;
    const TKeyBytes16& key16_;
    std::size_t block_;
    std::uint64_t seedBlocks_;  // the chained rows' seed block
    std::size_t hold_;          // held back until the input ends: the last blocks and a part
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // the held bytes: buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::uint64_t taken_ = 0;  // input bytes passed on before the held ones
    std::uint64_t position_ = 0;
    bool decided_ = false;
    bool nothing_ = false;
    bool wellFormed_ = true;
    std::vector<TLostRange> lost_;
    std::vector<std::uint8_t> ending_;  // what follows the bytes passed on, once decided
    std::size_t endingAt_ = 0;
};

}  // namespace

TSalvageReport SalvageFile(int row, const std::string& inFile, const std::string& outFile,
                           const TKeyBytes8& key8, const TKeyBytes16& key16,
                           const TRunSettings& settings) {
    TFileInputStream in(inFile);
    TFileOutputStream out(outFile, &in, settings.replaceExisting, settings.temporaryFile);
    TSalvageInput salvage(in, row, key8, key16);
    salvage.Start();
    TSalvageReport report;
    if (!salvage.NothingToDecrypt()) {
        const std::size_t block = AlgorithmRow(row).blockSize;
        // A file in place is cut short after the work; a stream is held back as it goes.
        const bool stream = !out.PutInPlace();
        TFinalBlockWatch watch(out, block, stream);
        CryptStreamRow(row, salvage, watch, key8, key16, false, settings);
        // The input's end, and so what was lost, is known once the whole input is read: after
        // Start() only for an input that the read-ahead holds whole.
        report.lost = salvage.Lost();
        report.finalBlockKept = salvage.FinalBlockKept();
        report.written = watch.Count();
        // Without a well-formed final block at the end, the data is known to end only at the last
        // block that is one: what follows is left out of the output (a temporary file until
        // Commit, cut short; a stream, never given it), and reported as unchecked.
        if (!report.finalBlockKept && watch.LastFinal() &&
            watch.LastFinalDataEnd() < watch.Count()) {
            if (!stream &&
                ftruncate(out.Descriptor(), static_cast<off_t>(watch.LastFinalDataEnd())) != 0)
                throw EWriteError(outFile, errno);
            report.written = watch.LastFinalDataEnd();
            report.finalBlockKept = true;
            const std::uint64_t seed = AlgorithmRow(row).chained ? block : 0;
            const std::uint64_t from = seed + *watch.LastFinal() + block;
            const std::uint64_t to = report.lost.empty() ? from : report.lost.front().from;
            if (to > from)
                report.lost.insert(report.lost.begin(), {from, to, TLoss::Unchecked});
        }
        if (stream) {
            const std::uint64_t given = watch.End(report.written);
            if (given > report.written) {
                report.writtenUnchecked = given - report.written;
                report.written = given;
            }
        }
    }
    if (salvage.NothingToDecrypt())
        report.lost = salvage.Lost();
    in.CheckUnchanged();
    out.Commit();
    return report;
}

}  // namespace tessaly
