#include "procs/crypt_procs.h"

#include <sched.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/byte_order.h"
#include "cipher/des.h"
#include "cipher/rijndael.h"
#include "cipher/spans.h"
#include "cipher/wipe.h"
#include "procs/file_layout.h"
#include "procs/file_streams.h"
#include "procs/head_sample.h"
#include "procs/internal/crypt_procs.h"
#include "procs/secret_bytes.h"
#include "procs/termination.h"

namespace tessaly {

namespace {

// Fills bytes that take no clock reading from the operating system's random source.
void RandomFill(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EFailure(TFailure{.kind = TFailureKind::NoRandom});
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

// ---- the members: one cipher each, holding its schedule for one run and wiping it after.
//
// A member gives its block type, Crypt (whole blocks in place in the plain mode, in the run's
// direction), CryptCbc (whole blocks in place in the chained mode, carrying the chaining value
// from call to call) and MakeSeed (the encrypted first block of a chained file).

// Blowfish's block operation is one XOR with a mask fixed by the key (cipher/blowfish.h): the
// member holds the mask alone, taken from the key's schedule, or given as found without the key.
class TBlowfishMember {
public:
    using Block = TBlock8;
    static constexpr bool kSplits = false;
    TBlowfishMember(const TKeyBytes16& key, bool encrypt) : encrypt_(encrypt) {
        TBlowfishSchedule schedule;
        BlowfishInit(key, schedule);
        mask_ = BlowfishMask(schedule);
        Wipe(schedule);
    }
    TBlowfishMember(const TBlock8& mask, bool encrypt) : mask_(mask), encrypt_(encrypt) {}
    ~TBlowfishMember() { Wipe(mask_); }
    void Crypt(std::uint8_t* data, std::size_t blocks) const {
        BlowfishMaskBlocks(mask_, data, blocks);
    }
    void CryptCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        BlowfishMaskBlocksCbc(mask_, chain, data, blocks, encrypt_);
    }
    // Two clock readings, little-endian, in bytes 0-3 and 4-7.
    void MakeSeed(Block& seed) const {
        StoreLittle32(TimeGetTime(), &seed[0]);
        StoreLittle32(TimeGetTime(), &seed[4]);
        BlowfishMaskBlocks(mask_, seed.data(), 1);
    }

private:
    TBlock8 mask_;
    bool encrypt_;
};

// DES and Triple DES: four clock readings' low bytes in bytes 0-3, random bytes 4-7. Splits:
// whether a run shares the cipher work of its chunks with a second thread (see TCipherHelper).
template <class Schedule, class Key, auto Init, auto CryptBlock, auto CryptBlocks,
          auto CryptBlocksCbc, bool Splits = false>
class TDesFamilyMember {
public:
    using Block = TBlock8;
    static constexpr bool kSplits = Splits;
    TDesFamilyMember(const Key& key, bool encrypt) { Init(key, schedule_, encrypt); }
    ~TDesFamilyMember() { Wipe(schedule_); }
    void Crypt(std::uint8_t* data, std::size_t blocks) const {
        CryptBlocks(schedule_, data, blocks);
    }
    void CryptCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        CryptBlocksCbc(schedule_, chain, data, blocks);
    }
    void MakeSeed(Block& seed) const {
        for (int i = 0; i < 4; ++i)
            seed[i] = static_cast<std::uint8_t>(TimeGetTime());
        RandomFill(&seed[4], 4);
        CryptBlock(schedule_, seed);
    }

private:
    Schedule schedule_;
};

using TDesMember = TDesFamilyMember<TDesSchedule, TKeyBytes8, DesInit, DesCryptBlock,
                                    DesCryptBlocks, DesCryptBlocksCbc>;
using TTripleDesMember =
    TDesFamilyMember<TTripleDesSchedule, TKeyBytes16, TripleDesInit, TripleDesCryptBlock,
                     TripleDesCryptBlocks, TripleDesCryptBlocksCbc, true>;

// Rijndael: two clock readings' low bytes in bytes 0 and 1, random bytes 2-15.
class TRijndaelMember {
public:
    using Block = TBlock16;
    static constexpr bool kSplits = false;
    TRijndaelMember(const std::uint8_t* key, std::int32_t keySize, bool encrypt) {
        // keySize bytes at key; none below 1, when key may be null.
        RijndaelInit(std::span(key, keySize > 0 ? static_cast<std::size_t>(keySize) : 0), schedule_,
                     encrypt);
    }
    ~TRijndaelMember() { Wipe(schedule_); }
    void Crypt(std::uint8_t* data, std::size_t blocks) const {
        RijndaelCryptBlocks(schedule_, data, blocks);
    }
    void CryptCbc(Block& chain, std::uint8_t* data, std::size_t blocks) const {
        RijndaelCryptBlocksCbc(schedule_, chain, data, blocks);
    }
    void MakeSeed(Block& seed) const {
        seed[0] = static_cast<std::uint8_t>(TimeGetTime());
        seed[1] = static_cast<std::uint8_t>(TimeGetTime());
        RandomFill(&seed[2], seed.size() - 2);
        RijndaelCryptBlock(schedule_, seed);
    }

private:
    TRijndaelSchedule schedule_;
};

// ---- chunks and progress, shared by both families

// The bytes moved through the cipher at a time, once a run is under way: a whole number of
// blocks of every member. A run starts with kFirstChunkSize and doubles the chunk each time a
// read fills it, so that a small input costs a small buffer.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;
constexpr std::size_t kFirstChunkSize = std::size_t{16} << 10;

// A chunk buffer of Size() bytes and `extra` more, wiped however the run ends.
class TChunkBuffer {
public:
    explicit TChunkBuffer(std::size_t extra) : extra_(extra) { Allocate(kFirstChunkSize); }
    TChunkBuffer(const TChunkBuffer&) = delete;
    TChunkBuffer& operator=(const TChunkBuffer&) = delete;
    ~TChunkBuffer() { WipeBytes(data_.get(), size_ + extra_); }
    std::uint8_t* data() const { return data_.get(); }
    std::size_t Size() const { return size_; }

    // Doubles the chunk, up to kChunkSize, keeping its first `keep` bytes.
    void Grow(std::size_t keep) {
        if (size_ >= kChunkSize)
            return;
        std::unique_ptr<std::uint8_t[]> old = std::move(data_);
        const std::size_t oldSize = size_;
        Allocate(std::min(kChunkSize, 2 * size_));
        std::memcpy(data_.get(), old.get(), keep);
        WipeBytes(old.get(), oldSize + extra_);
    }

private:
    void Allocate(std::size_t size) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size + extra_);
        size_ = size;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t extra_;
};

// The progress calls and the cancel of one run. Positions count from where the input stood at the
// start, by the bytes the procedure has taken: a block read ahead counts only once it is taken.
// They are the positions a reader of one block at a time would have reported after each block.
class TProgress {
public:
    TProgress(TInputStream& in, const TRunSettings& settings)
        : in_(in), settings_(settings), start_(in.Position()) {}

    // The calls for `blocks` blocks of b bytes taken after the first `taken` bytes.
    void AfterBlocks(std::int64_t taken, std::size_t blocks, std::size_t b) const {
        StopWhenCancelled();
        if (!settings_.progress || settings_.progressInterval <= 0)
            return;
        const std::int64_t interval = settings_.progressInterval;
        const auto step = static_cast<std::int64_t>(b);
        std::int64_t position = start_ + taken;
        const std::int64_t last = position + static_cast<std::int64_t>(blocks) * step;
        if (interval % step == 0 && position % step == 0 && position >= 0) {
            // Then every multiple of the interval is the end of a block.
            for (std::int64_t p = (position / interval + 1) * interval; p <= last; p += interval)
                Call(p);
        } else {
            for (position += step; position <= last; position += step) {
                if (position % interval == 0)
                    Call(position);
            }
        }
    }

    // The last call, without the interval test.
    void End(std::int64_t taken) const {
        StopWhenCancelled();
        Call(start_ + taken);
    }

private:
    void Call(std::int64_t position) const {
        if (settings_.progress) {
            settings_.progress(position, in_.Size());
            StopWhenCancelled();
        }
    }

    void StopWhenCancelled() const {
        if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed))
            throw EAbort();
    }

    TInputStream& in_;
    const TRunSettings& settings_;
    std::int64_t start_;
};

// Writes the data of a decrypted final block; a malformed one is refused.
template <std::size_t B>
void WriteFinalPlainBlock(TOutputStream& out, const std::uint8_t* block) {
    const std::optional<std::size_t> count = FinalBlockCount(std::span(block, B));
    if (!count)
        throw ECipherException();
    out.Write(block, *count);
}

// Encrypting, either layout: the whole blocks of the input as they come, then the final block,
// which holds the r bytes left over (r < B), zeros, and r in its last byte. transform(data, n)
// runs the member over n whole blocks in place.
template <std::size_t B, class Transform>
void EncryptChunks(TInputStream& in, TOutputStream& out, const TProgress& progress,
                   const Transform& transform) {
    TChunkBuffer chunk(0);
    std::int64_t taken = 0;
    for (;;) {
        std::uint8_t* const data = chunk.data();
        const std::size_t size = chunk.Size();
        const std::size_t got = in.Read(data, size);
        const std::size_t blocks = got / B;
        if (got == size) {
            transform(data, blocks);
            out.Write(data, got);
            progress.AfterBlocks(taken, blocks, B);
            taken += static_cast<std::int64_t>(got);
            chunk.Grow(0);
            continue;
        }
        // The input ended in this chunk; the final block goes in place after the whole ones.
        const std::size_t r = got % B;
        std::uint8_t* const last = data + blocks * B;
        std::fill(last + r, last + B - 1, std::uint8_t{0});
        last[B - 1] = static_cast<std::uint8_t>(r);
        transform(data, blocks + 1);
        out.Write(data, blocks * B);
        progress.AfterBlocks(taken, blocks, B);
        out.Write(last, B);
        progress.End(taken + static_cast<std::int64_t>(got));
        return;
    }
}

// Decrypting, either layout: the whole blocks as they come, but always one block held back,
// read ahead, until the input ends, since the final block is the last whole block of the input
// (see file_layout.h). Bytes after it, short of a block, are ignored. taken: the bytes the
// caller already took (the seed block of the chained layout).
template <std::size_t B, class Transform>
void DecryptChunks(TInputStream& in, TOutputStream& out, const TProgress& progress, bool chained,
                   std::int64_t taken, const Transform& transform) {
    TChunkBuffer chunk(B);
    std::size_t held = 0;
    for (;;) {
        std::uint8_t* const data = chunk.data();
        const std::size_t size = chunk.Size();
        held += in.Read(data + held, size + B - held);
        if (held == size + B) {
            // More may follow: the chunk goes, the block after it stays for the next round.
            const std::size_t blocks = size / B;
            transform(data, blocks);
            out.Write(data, size);
            progress.AfterBlocks(taken, blocks, B);
            taken += static_cast<std::int64_t>(size);
            std::memcpy(data, data + size, B);
            held = B;
            chunk.Grow(B);
            continue;
        }
        if (!LayoutFits(B, chained, static_cast<std::uint64_t>(taken) + held))
            throw ECipherException();
        const std::size_t blocks = held / B;
        transform(data, blocks);
        out.Write(data, (blocks - 1) * B);
        progress.AfterBlocks(taken, blocks - 1, B);
        WriteFinalPlainBlock<B>(out, data + (blocks - 1) * B);
        progress.End(taken + static_cast<std::int64_t>(blocks * B));
        return;
    }
}

// ---- a second thread for the cipher

// A second thread for the cipher work of one run, started once and stopped when the run ends.
// Run gives it one part of a transform while the calling thread does the other, and returns
// when both are done. It only runs the cipher over memory that the caller hands it and waits
// for: no I/O, no progress calls, nothing that throws. It takes no signals, so the termination
// handlers run on the calling thread as before.
class TCipherHelper {
public:
    TCipherHelper() : thread_(StartThreadWithoutSignals([this] { Loop(); })) {}
    TCipherHelper(const TCipherHelper&) = delete;
    TCipherHelper& operator=(const TCipherHelper&) = delete;
    ~TCipherHelper() {
        Post(nullptr, nullptr);
        thread_.join();
    }

    // theirs runs on the helper, ours here; neither may throw.
    template <class Theirs, class Ours>
    void Run(const Theirs& theirs, const Ours& ours) noexcept {
        const std::uint32_t posted =
            Post([](const void* work) { (*static_cast<const Theirs*>(work))(); }, &theirs);
        ours();
        for (std::uint32_t done = done_.load(std::memory_order_acquire); done != posted;
             done = done_.load(std::memory_order_acquire)) {
            done_.wait(done, std::memory_order_acquire);
        }
    }

private:
    using TWork = void (*)(const void*);

    // Hands over one piece of work, or none to stop; returns its number.
    std::uint32_t Post(TWork work, const void* argument) {
        work_ = work;
        argument_ = argument;
        const std::uint32_t posted = posted_.fetch_add(1, std::memory_order_release) + 1;
        posted_.notify_one();
        return posted;
    }

    void Loop() {
        for (std::uint32_t seen = 0;;) {
            std::uint32_t posted = posted_.load(std::memory_order_acquire);
            while (posted == seen) {
                posted_.wait(seen, std::memory_order_acquire);
                posted = posted_.load(std::memory_order_acquire);
            }
            seen = posted;
            if (work_ == nullptr)
                return;
            work_(argument_);
            done_.store(seen, std::memory_order_release);
            done_.notify_one();
        }
    }

    // Written by the caller before posted_ counts up, read by the helper after it sees that.
    TWork work_ = nullptr;
    const void* argument_ = nullptr;
    std::atomic<std::uint32_t> posted_{0};  // pieces of work handed over
    std::atomic<std::uint32_t> done_{0};    // the number of the last one finished
    std::thread thread_;
};

// The CPUs this process may run on.
unsigned UsableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// The smallest transform that is split: a whole chunk. Below it the handover costs more than it
// saves, and a run over an input smaller than the first chunks starts no thread.
constexpr std::size_t kSplitBytes = kChunkSize;

// The blocks of a transform of `blocks` blocks of b bytes that stay on the calling thread, the
// rest going to the helper; 0 when it is not split. The cut falls on a whole pass of the widest
// DES kernel where the halves are that large.
std::size_t FirstPart(std::size_t blocks, std::size_t b, TCipherThreads threads) {
    const bool split = threads == TCipherThreads::Two ? blocks >= 2 : blocks * b >= kSplitBytes;
    if (!split)
        return 0;
    constexpr std::size_t kPass = 512;
    const std::size_t half = blocks / 2;
    return half >= kPass ? half - half % kPass : half;
}

// How a run of this member splits its transforms: the helper is started the first time a
// transform is worth splitting, so a run over a small input never starts a thread. It is not
// started when the run keeps to one thread: on AVX-512 the Triple DES kernel outruns reading,
// writing and syncing the file, and a second thread saves nothing on a whole run; below it the
// cipher is what a run waits for.
template <class Member>
class TSplitter {
public:
    explicit TSplitter(TCipherThreads threads) : threads_(threads) {}

    // The blocks that stay on this thread, the rest going to Helper(); 0 when not split.
    std::size_t FirstPart(std::size_t blocks, std::size_t b) {
        if constexpr (!Member::kSplits) {
            return 0;
        } else {
            const std::size_t first = tessaly::FirstPart(blocks, b, threads_);
            if (first == 0)
                return 0;
            if (!tried_) {
                tried_ = true;
                Start();
            }
            return helper_ ? first : 0;
        }
    }
    TCipherHelper& Helper() { return *helper_; }

private:
    void Start() {
        if (threads_ == TCipherThreads::Two ||
            (threads_ == TCipherThreads::Auto && UsableCpus() >= 2 &&
             !SpanKernel(TSpanCipher::TripleDes).OutrunsFileIo)) {
            try {
                helper_.emplace();
            } catch (const std::system_error&) {
                // No thread to be had: the run does all the work on this one.
            }
        }
    }

    TCipherThreads threads_;
    bool tried_ = false;
    std::optional<TCipherHelper> helper_;
};

// ---- the two families, written once for every member

template <class Member>
void CryptStreamPlain(TInputStream& in, TOutputStream& out, const Member& member, bool encrypt,
                      const TRunSettings& settings) {
    constexpr std::size_t B = std::tuple_size_v<typename Member::Block>;
    const TProgress progress(in, settings);
    TSplitter<Member> splitter(settings.cipherThreads);
    const auto transform = [&member, &splitter](std::uint8_t* data, std::size_t blocks) {
        const std::size_t first = splitter.FirstPart(blocks, B);
        if (first == 0) {
            member.Crypt(data, blocks);
            return;
        }
        splitter.Helper().Run([&] { member.Crypt(data + first * B, blocks - first); },
                              [&] { member.Crypt(data, first); });
    };
    if (encrypt) {
        EncryptChunks<B>(in, out, progress, transform);
    } else {
        DecryptChunks<B>(in, out, progress, false, 0, transform);
    }
}

template <class Member>
void CryptStreamCbc(TInputStream& in, TOutputStream& out, const Member& member, bool encrypt,
                    const TRunSettings& settings) {
    using Block = typename Member::Block;
    constexpr std::size_t B = std::tuple_size_v<Block>;
    Block chain;
    const TWipeOnExit wipeChain(chain);
    const TProgress progress(in, settings);
    const auto transform = [&member, &chain](std::uint8_t* data, std::size_t blocks) {
        member.CryptCbc(chain, data, blocks);
    };
    if (encrypt) {
        member.MakeSeed(chain);
        out.Write(chain.data(), B);
        EncryptChunks<B>(in, out, progress, transform);
    } else {
        // The first block is the first chaining value, taken as it stands. A short read here
        // shows at the final block, before anything is written.
        chain.fill(0);
        const std::size_t got = in.Read(chain.data(), B);
        TSplitter<Member> splitter(settings.cipherThreads);
        // Decryption is parallel: the second part starts from the last ciphertext block of the
        // first, taken before the first part overwrites it.
        const auto split = [&](std::uint8_t* data, std::size_t blocks) {
            const std::size_t first = splitter.FirstPart(blocks, B);
            if (first == 0) {
                transform(data, blocks);
                return;
            }
            Block next;
            std::memcpy(next.data(), data + (first - 1) * B, B);
            splitter.Helper().Run([&] { member.CryptCbc(next, data + first * B, blocks - first); },
                                  [&] { member.CryptCbc(chain, data, first); });
            chain = next;
        };
        DecryptChunks<B>(in, out, progress, true, static_cast<std::int64_t>(got), split);
    }
}

// Shows a finished output that is to be put in place to the commit check, if there is one.
void CheckBeforeCommit(const TFileOutputStream& out, const std::string& outFile,
                       const TCommitCheck& check) {
    if (!check || !out.PutInPlace())
        return;
    // Decrypted text: no copy outlives the check, however it ends.
    TSecretBytes head(kPendingOutputHeadSize);
    head.Shrink(out.ReadHead(head.data(), head.size()));
    if (!check(TPendingOutput{outFile, out.Replaces(), {head.data(), head.size()}}))
        throw EOutputDiscarded();
}

// Opens the input, prepares the output, runs one family over them and commits the output. The
// member is built only once both files are open, and wiped on every path.
template <class Member, class... KeyArgs>
void CryptFile(const std::string& inFile, const std::string& outFile, bool chained, bool encrypt,
               const TRunSettings& settings, const KeyArgs&... keyArgs) {
    TFileInputStream in(inFile);
    TFileOutputStream out(outFile, &in, settings.replaceExisting, settings.temporaryFile);
    const Member member(keyArgs..., encrypt);
    // An output that is put in place is read back for its check; one written as it stands is
    // sampled on its way out.
    std::optional<THeadSample> sample;
    if (settings.writtenOutputCheck && !out.PutInPlace())
        sample.emplace(out);
    TOutputStream& target = sample ? static_cast<TOutputStream&>(*sample) : out;
    if (chained) {
        CryptStreamCbc(in, target, member, encrypt, settings);
    } else {
        CryptStreamPlain(in, target, member, encrypt, settings);
    }
    in.CheckUnchanged();
    CheckBeforeCommit(out, outFile, settings.commitCheck);
    out.Commit();
    if (sample)
        settings.writtenOutputCheck(sample->Head());
}

}  // namespace

TRunSettings UnitRunSettings() {
    TRunSettings settings;
    if (const TProgressHandler handler = ProgressHandler)
        settings.progress = handler;
    settings.progressInterval = ProgressInterval;
    return settings;
}

std::uint32_t TimeGetTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// ---- plain block mode

void BlowfishCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                         bool encrypt, const TRunSettings& settings) {
    CryptStreamPlain(inStream, outStream, TBlowfishMember(key, encrypt), encrypt, settings);
}

void BlowfishMaskCryptStream(TInputStream& inStream, TOutputStream& outStream, const TBlock8& mask,
                             bool chained, bool encrypt, const TRunSettings& settings) {
    const TBlowfishMember member(mask, encrypt);
    if (chained) {
        CryptStreamCbc(inStream, outStream, member, encrypt, settings);
    } else {
        CryptStreamPlain(inStream, outStream, member, encrypt, settings);
    }
}

void BlowfishMaskCryptFile(const std::string& inFile, const std::string& outFile,
                           const TBlock8& mask, bool chained, bool encrypt,
                           const TRunSettings& settings) {
    CryptFile<TBlowfishMember>(inFile, outFile, chained, encrypt, settings, mask);
}

void DesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                    bool encrypt, const TRunSettings& settings) {
    CryptStreamPlain(inStream, outStream, TDesMember(key, encrypt), encrypt, settings);
}

void TripleDesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                          bool encrypt, const TRunSettings& settings) {
    CryptStreamPlain(inStream, outStream, TTripleDesMember(key, encrypt), encrypt, settings);
}

void RijndaelCryptStream(TInputStream& inStream, TOutputStream& outStream, const std::uint8_t* key,
                         std::int32_t keySize, bool encrypt, const TRunSettings& settings) {
    CryptStreamPlain(inStream, outStream, TRijndaelMember(key, keySize, encrypt), encrypt,
                     settings);
}

void BlowfishCryptFile(const std::string& inFile, const std::string& outFile,
                       const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptFile<TBlowfishMember>(inFile, outFile, false, encrypt, settings, key);
}

void DesCryptFile(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                  bool encrypt, const TRunSettings& settings) {
    CryptFile<TDesMember>(inFile, outFile, false, encrypt, settings, key);
}

void TripleDesCryptFile(const std::string& inFile, const std::string& outFile,
                        const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptFile<TTripleDesMember>(inFile, outFile, false, encrypt, settings, key);
}

void RijndaelCryptFile(const std::string& inFile, const std::string& outFile,
                       const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                       const TRunSettings& settings) {
    CryptFile<TRijndaelMember>(inFile, outFile, false, encrypt, settings, key, keySize);
}

// ---- chained mode

void BlowfishCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptStreamCbc(inStream, outStream, TBlowfishMember(key, encrypt), encrypt, settings);
}

void DesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                       bool encrypt, const TRunSettings& settings) {
    CryptStreamCbc(inStream, outStream, TDesMember(key, encrypt), encrypt, settings);
}

void TripleDesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                             const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptStreamCbc(inStream, outStream, TTripleDesMember(key, encrypt), encrypt, settings);
}

void RijndaelCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                            const TRunSettings& settings) {
    CryptStreamCbc(inStream, outStream, TRijndaelMember(key, keySize, encrypt), encrypt, settings);
}

void BlowfishCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptFile<TBlowfishMember>(inFile, outFile, true, encrypt, settings, key);
}

void DesCryptFileCbc(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                     bool encrypt, const TRunSettings& settings) {
    CryptFile<TDesMember>(inFile, outFile, true, encrypt, settings, key);
}

void TripleDesCryptFileCbc(const std::string& inFile, const std::string& outFile,
                           const TKeyBytes16& key, bool encrypt, const TRunSettings& settings) {
    CryptFile<TTripleDesMember>(inFile, outFile, true, encrypt, settings, key);
}

void RijndaelCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                          const TRunSettings& settings) {
    CryptFile<TRijndaelMember>(inFile, outFile, true, encrypt, settings, key, keySize);
}

}  // namespace tessaly
