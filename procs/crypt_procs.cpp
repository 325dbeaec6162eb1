#include "procs/crypt_procs.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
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

// DES and Triple DES: four clock readings' low bytes in bytes 0-3, random bytes 4-7.
template <class Schedule, class Key, auto Init, auto CryptBlock, auto CryptBlocks,
          auto CryptBlocksCbc>
class TDesFamilyMember {
public:
    using Block = TBlock8;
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
                     TripleDesCryptBlocks, TripleDesCryptBlocksCbc>;

// Rijndael: two clock readings' low bytes in bytes 0 and 1, random bytes 2-15.
class TRijndaelMember {
public:
    using Block = TBlock16;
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
// blocks of every member. Chunk n of a run is kFirstChunkSize << n bytes up to kChunkSize, so
// that a small input costs small buffers.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;
constexpr std::size_t kFirstChunkSize = std::size_t{16} << 10;

constexpr std::size_t ChunkSize(std::size_t n) {
    return n >= 3 ? kChunkSize : kFirstChunkSize << n;
}
static_assert(ChunkSize(3) == kChunkSize && ChunkSize(2) < kChunkSize);

// The two buffers of a run, wiped however it ends: chunk n is held in buffer n % 2, so that one
// chunk is read or written while the other one's cipher work runs. The first chunk, all that a
// small input needs, comes from the heap; the later ones lie in one mapping of two whole chunks,
// whose pages cost memory only once a chunk reaches them, so that the growing chunks need no
// new buffers and leave no freed ones behind in the heap.
class TChunkBuffers {
public:
    TChunkBuffers() = default;
    TChunkBuffers(const TChunkBuffers&) = delete;
    TChunkBuffers& operator=(const TChunkBuffers&) = delete;
    ~TChunkBuffers() {
        if (first_)
            WipeBytes(first_.get(), kFirstChunkSize);
        if (mapped_ == nullptr)
            return;
        for (std::size_t i = 0; i < 2; ++i)
            WipeBytes(mapped_ + i * kChunkSize, used_[i]);
        munmap(mapped_, 2 * kChunkSize);
    }

    // The buffer for chunk n, ChunkSize(n) bytes.
    std::uint8_t* For(std::size_t n) {
        if (n == 0) {
            first_ = std::make_unique_for_overwrite<std::uint8_t[]>(kFirstChunkSize);
            return first_.get();
        }
        if (mapped_ == nullptr) {
            void* const mapping = mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapping == MAP_FAILED)
                throw std::bad_alloc();
            mapped_ = static_cast<std::uint8_t*>(mapping);
        }
        used_[n % 2] = std::max(used_[n % 2], ChunkSize(n));
        return mapped_ + (n % 2) * kChunkSize;
    }

private:
    std::unique_ptr<std::uint8_t[]> first_;
    std::uint8_t* mapped_ = nullptr;
    std::array<std::size_t, 2> used_{};  // the bytes of each half that a chunk has held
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

// ---- the cipher work of a chunk, in pieces for one thread or two

// One chunk's cipher work, cut into `count` pieces: run(work, i) runs piece i. Pieces change
// separate bytes and may run in any order, on either thread, at once; they do not throw.
struct TPieces {
    void (*run)(void* work, std::size_t piece) noexcept;
    void* work;
    std::size_t count;
};

// The bytes of a piece when a chunk is shared between two threads: small enough that the thread
// that is done with its reading and writing first can take over what is left, large enough that
// taking a piece costs nothing beside its cipher work, and a whole number of passes of the widest
// kernels.
constexpr std::size_t kPieceBytes = std::size_t{16} << 10;
// The most pieces a chunk is cut into.
constexpr std::size_t kMostPieces = kChunkSize / kPieceBytes;

// The CPUs this process may run on.
unsigned UsableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Runs the chunks' cipher work of one run: on the calling thread alone, or shared with a second
// thread, kept for the run, that runs the pieces of each chunk posted to it while the calling
// thread reads the next chunk and writes the last one, and then takes its share of what is left.
// The second thread is started the first time a whole chunk (kChunkSize) is posted, so a run over
// a smaller input starts none. It only runs pieces over memory that the caller hands it and waits
// for: no I/O, no progress calls, nothing that throws. It takes no signals, so the termination
// handlers run on the calling thread as before.
class TCipherCrew {
public:
    explicit TCipherCrew(TCipherThreads threads) : threads_(threads) {}
    TCipherCrew(const TCipherCrew&) = delete;
    TCipherCrew& operator=(const TCipherCrew&) = delete;
    ~TCipherCrew() {
        if (!thread_.joinable())
            return;
        if (pending_) {
            // The run failed with work posted: no further piece is taken, and the pieces under
            // way end before the memory they change goes.
            next_.store(job_.count, std::memory_order_relaxed);
            AwaitHelper();
        }
        job_ = {};
        Signal();
        thread_.join();
    }

    // The blocks in a piece, for a chunk of `blocks` blocks of b bytes.
    std::size_t PieceBlocks(std::size_t blocks, std::size_t b) {
        if (!tried_ && (threads_ == TCipherThreads::Two ||
                        (threads_ == TCipherThreads::Auto && blocks * b >= kChunkSize))) {
            tried_ = true;
            Start();
        }
        if (!thread_.joinable())
            return blocks;
        if (threads_ == TCipherThreads::Two)  // every chunk of two blocks or more cut
            return std::max<std::size_t>(1, (blocks + 1) / 2);
        return kPieceBytes / b;
    }

    // Starts a chunk's work: it runs on the second thread, if there is one, until Finish.
    void Post(const TPieces& pieces) {
        assert(!pending_);
        job_ = pieces;
        pending_ = true;
        if (thread_.joinable()) {
            next_.store(0, std::memory_order_relaxed);
            Signal();
        }
    }

    // Runs here what is left of the posted work and returns once all of it is done.
    void Finish() noexcept {
        if (!pending_)
            return;
        TakePieces();
        if (thread_.joinable())
            AwaitHelper();
        pending_ = false;
    }

private:
    void Start() {
        if (threads_ == TCipherThreads::One ||
            (threads_ == TCipherThreads::Auto && UsableCpus() < 2)) {
            return;
        }
        try {
            thread_ = StartThreadWithoutSignals([this] { Loop(); });
        } catch (const std::system_error&) {
            // No thread to be had: the run does all the work on this one.
        }
    }

    // Takes pieces until none is left.
    void TakePieces() noexcept {
        if (!thread_.joinable()) {
            for (std::size_t i = 0; i < job_.count; ++i)
                job_.run(job_.work, i);
            return;
        }
        for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < job_.count;
             i = next_.fetch_add(1, std::memory_order_relaxed)) {
            job_.run(job_.work, i);
        }
    }

    // Hands the second thread the job in job_ (none: stop).
    void Signal() {
        posted_.fetch_add(1, std::memory_order_release);
        posted_.notify_one();
    }

    // Waits until the second thread is done with the last job posted.
    void AwaitHelper() const noexcept {
        const std::uint32_t posted = posted_.load(std::memory_order_relaxed);
        for (std::uint32_t left = left_.load(std::memory_order_acquire); left != posted;
             left = left_.load(std::memory_order_acquire)) {
            left_.wait(left, std::memory_order_acquire);
        }
    }

    void Loop() noexcept {
        for (std::uint32_t seen = 0;;) {
            std::uint32_t posted = posted_.load(std::memory_order_acquire);
            while (posted == seen) {
                posted_.wait(seen, std::memory_order_acquire);
                posted = posted_.load(std::memory_order_acquire);
            }
            seen = posted;
            if (job_.run == nullptr)
                return;
            TakePieces();
            left_.store(seen, std::memory_order_release);
            left_.notify_one();
        }
    }

    TCipherThreads threads_;
    bool tried_ = false;
    bool pending_ = false;  // work posted and not yet finished
    // Written by the caller only while the second thread waits for the next job: before posted_
    // counts up, and after left_ has caught up with it.
    TPieces job_{};
    std::atomic<std::size_t> next_{0};      // the next piece to take
    std::atomic<std::uint32_t> posted_{0};  // jobs handed to the second thread
    std::atomic<std::uint32_t> left_{0};    // the number of the last job it is done with
    std::thread thread_;
};

// The three kinds of chunk work. Each cuts a chunk of `blocks` blocks at data into pieces of
// pieceBlocks blocks (the last one shorter) and runs the member over them.

// Plain mode: every block alone.
template <class Member>
class TPlainWork {
public:
    static constexpr std::size_t B = std::tuple_size_v<typename Member::Block>;
    explicit TPlainWork(const Member& member) : member_(member) {}

    TPieces Pieces(std::uint8_t* data, std::size_t blocks, std::size_t pieceBlocks) {
        data_ = data;
        blocks_ = blocks;
        pieceBlocks_ = pieceBlocks;
        return {&Run, this, (blocks + pieceBlocks - 1) / pieceBlocks};
    }

private:
    static void Run(void* work, std::size_t i) noexcept {
        const auto& self = *static_cast<const TPlainWork*>(work);
        const std::size_t first = i * self.pieceBlocks_;
        self.member_.Crypt(self.data_ + first * B,
                           std::min(self.pieceBlocks_, self.blocks_ - first));
    }

    const Member& member_;
    std::uint8_t* data_ = nullptr;
    std::size_t blocks_ = 0;
    std::size_t pieceBlocks_ = 1;
};

// Chained encryption: each block needs the one before it enciphered, so a chunk is one piece,
// carrying the chaining value from chunk to chunk.
template <class Member>
class TCbcEncryptWork {
public:
    using Block = typename Member::Block;
    explicit TCbcEncryptWork(const Member& member) : member_(member) {}
    ~TCbcEncryptWork() { Wipe(chain_); }
    Block& Chain() { return chain_; }

    TPieces Pieces(std::uint8_t* data, std::size_t blocks, std::size_t) {
        data_ = data;
        blocks_ = blocks;
        return {&Run, this, 1};
    }

private:
    static void Run(void* work, std::size_t) noexcept {
        auto& self = *static_cast<TCbcEncryptWork*>(work);
        self.member_.CryptCbc(self.chain_, self.data_, self.blocks_);
    }

    const Member& member_;
    Block chain_{};
    std::uint8_t* data_ = nullptr;
    std::size_t blocks_ = 0;
};

// Chained decryption: each block needs only the ciphertext block before it, so pieces run
// apart, each from the last ciphertext block before it, taken before any piece overwrites it.
template <class Member>
class TCbcDecryptWork {
public:
    using Block = typename Member::Block;
    static constexpr std::size_t B = std::tuple_size_v<Block>;
    explicit TCbcDecryptWork(const Member& member) : member_(member) {}
    ~TCbcDecryptWork() {
        Wipe(chain_);
        Wipe(starts_);
    }
    // The chaining value before the next chunk: its ciphertext block before it.
    Block& Chain() { return chain_; }

    TPieces Pieces(std::uint8_t* data, std::size_t blocks, std::size_t pieceBlocks) {
        data_ = data;
        blocks_ = blocks;
        pieceBlocks_ = pieceBlocks;
        const std::size_t count = (blocks + pieceBlocks - 1) / pieceBlocks;
        assert(count <= starts_.size());
        starts_[0] = chain_;
        for (std::size_t i = 1; i < count; ++i)
            std::memcpy(starts_[i].data(), data + (i * pieceBlocks - 1) * B, B);
        std::memcpy(chain_.data(), data + (blocks - 1) * B, B);
        return {&Run, this, count};
    }

private:
    static void Run(void* work, std::size_t i) noexcept {
        auto& self = *static_cast<TCbcDecryptWork*>(work);
        const std::size_t first = i * self.pieceBlocks_;
        self.member_.CryptCbc(self.starts_[i], self.data_ + first * B,
                              std::min(self.pieceBlocks_, self.blocks_ - first));
    }

    const Member& member_;
    Block chain_{};
    std::array<Block, kMostPieces> starts_{};
    std::uint8_t* data_ = nullptr;
    std::size_t blocks_ = 0;
    std::size_t pieceBlocks_ = 1;
};

// ---- the chunk loops, either layout

// Writes the data of a decrypted final block; a malformed one is refused.
template <std::size_t B>
void WriteFinalPlainBlock(TOutputStream& out, const std::uint8_t* block) {
    const std::optional<std::size_t> count = FinalBlockCount(std::span(block, B));
    if (!count)
        throw ECipherException();
    out.Write(block, *count);
}

// A chunk as read: `got` bytes at data, fewer than its size only when the input ended in it.
struct TChunk {
    std::uint8_t* data;
    std::size_t got;
    bool short_;
};

TChunk ReadChunk(TInputStream& in, TChunkBuffers& buffers, std::size_t n) {
    std::uint8_t* const data = buffers.For(n);
    const std::size_t got = in.Read(data, ChunkSize(n));
    return {data, got, got < ChunkSize(n)};
}

// Both loops run three steps at once where they can: chunk n + 1 is read while chunk n's cipher
// work runs, and chunk n is written while chunk n + 1's runs.

// Encrypting: the whole blocks of the input as they come, then the final block, which holds the
// r bytes left over (r < B), zeros, and r in its last byte: it goes in place after the whole
// blocks of the last chunk, the short one.
template <std::size_t B, class Work>
void EncryptChunks(TInputStream& in, TOutputStream& out, const TProgress& progress, Work& work,
                   TCipherThreads threads) {
    TChunkBuffers buffers;
    TCipherCrew crew(threads);
    const auto post = [&](const TChunk& chunk) {
        std::size_t blocks = chunk.got / B;
        if (chunk.short_) {
            std::uint8_t* const last = chunk.data + blocks * B;
            const std::size_t r = chunk.got % B;
            std::fill(last + r, last + B - 1, std::uint8_t{0});
            last[B - 1] = static_cast<std::uint8_t>(r);
            ++blocks;
        }
        crew.Post(work.Pieces(chunk.data, blocks, crew.PieceBlocks(blocks, B)));
    };
    std::int64_t taken = 0;
    TChunk chunk = ReadChunk(in, buffers, 0);
    post(chunk);
    for (std::size_t n = 0;; ++n) {
        const std::size_t blocks = chunk.got / B;
        if (chunk.short_) {
            crew.Finish();
            out.Write(chunk.data, blocks * B);
            progress.AfterBlocks(taken, blocks, B);
            out.Write(chunk.data + blocks * B, B);
            progress.End(taken + static_cast<std::int64_t>(chunk.got));
            return;
        }
        const TChunk next = ReadChunk(in, buffers, n + 1);
        crew.Finish();
        post(next);
        out.Write(chunk.data, chunk.got);
        progress.AfterBlocks(taken, blocks, B);
        taken += static_cast<std::int64_t>(chunk.got);
        chunk = next;
    }
}

// Decrypting: the whole blocks as they come. The final block is the last whole block of the
// input (see file_layout.h), so a chunk is written only once the next one is read: the chunk
// is the last one when it is short or when less than a block follows it. Bytes after the final
// block, short of a block, are ignored. taken: the bytes the caller already took (the seed block
// of the chained layout).
template <std::size_t B, class Work>
void DecryptChunks(TInputStream& in, TOutputStream& out, const TProgress& progress, bool chained,
                   std::int64_t taken, Work& work, TCipherThreads threads) {
    TChunkBuffers buffers;
    TCipherCrew crew(threads);
    const auto post = [&](const TChunk& chunk) {
        const std::size_t blocks = chunk.got / B;
        if (blocks > 0)
            crew.Post(work.Pieces(chunk.data, blocks, crew.PieceBlocks(blocks, B)));
    };
    TChunk chunk = ReadChunk(in, buffers, 0);
    post(chunk);
    for (std::size_t n = 0;; ++n) {
        if (!chunk.short_) {
            const TChunk next = ReadChunk(in, buffers, n + 1);
            if (next.got >= B) {
                crew.Finish();
                post(next);
                out.Write(chunk.data, chunk.got);
                progress.AfterBlocks(taken, chunk.got / B, B);
                taken += static_cast<std::int64_t>(chunk.got);
                chunk = next;
                continue;
            }
        }
        crew.Finish();
        if (!LayoutFits(B, chained, static_cast<std::uint64_t>(taken) + chunk.got))
            throw ECipherException();
        const std::size_t blocks = chunk.got / B;
        out.Write(chunk.data, (blocks - 1) * B);
        progress.AfterBlocks(taken, blocks - 1, B);
        WriteFinalPlainBlock<B>(out, chunk.data + (blocks - 1) * B);
        progress.End(taken + static_cast<std::int64_t>(blocks * B));
        return;
    }
}

// ---- the two families, written once for every member

template <class Member>
void CryptStreamPlain(TInputStream& in, TOutputStream& out, const Member& member, bool encrypt,
                      const TRunSettings& settings) {
    constexpr std::size_t B = std::tuple_size_v<typename Member::Block>;
    const TProgress progress(in, settings);
    TPlainWork<Member> work(member);
    if (encrypt) {
        EncryptChunks<B>(in, out, progress, work, settings.cipherThreads);
    } else {
        DecryptChunks<B>(in, out, progress, false, 0, work, settings.cipherThreads);
    }
}

template <class Member>
void CryptStreamCbc(TInputStream& in, TOutputStream& out, const Member& member, bool encrypt,
                    const TRunSettings& settings) {
    constexpr std::size_t B = std::tuple_size_v<typename Member::Block>;
    const TProgress progress(in, settings);
    if (encrypt) {
        TCbcEncryptWork<Member> work(member);
        member.MakeSeed(work.Chain());
        out.Write(work.Chain().data(), B);
        EncryptChunks<B>(in, out, progress, work, settings.cipherThreads);
    } else {
        // The first block is the first chaining value, taken as it stands. A short read here
        // shows at the final block, before anything is written.
        TCbcDecryptWork<Member> work(member);
        const std::size_t got = in.Read(work.Chain().data(), B);
        DecryptChunks<B>(in, out, progress, true, static_cast<std::int64_t>(got), work,
                         settings.cipherThreads);
    }
}

// Shows a finished output that is to be put in place to the commit check, if there is one.
void CheckBeforeCommit(const TFileOutputStream& out, const std::string& outFile,
                       const TCommitCheck& check) {
    if (!check || !out.PutInPlace())
        return;
    // Decrypted text: no copy outlives the check, however it ends. As large as the output.
    TSecretBytes head(std::min<std::size_t>(kPendingOutputHeadSize, out.Written()));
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
