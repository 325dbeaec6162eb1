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
    TBlowfishMember(const TKeyBytes16& key, bool encrypt)
        : mask_(BlowfishKeyMask(key)), encrypt_(encrypt) {}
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
// thread, kept for the run. The caller posts a chunk's work as soon as the chunk is read, while
// the chunk before it may still be under way, so up to two chunks' work is posted at once: the
// second thread goes from one chunk's pieces to the next without waiting for the caller's reads
// and writes, and the caller, when it needs a chunk done, takes what is left of that chunk's
// pieces, then pieces of the next one until the second thread is done with the chunk.
// The second thread is started the first time a whole chunk (kChunkSize) is posted, so a run
// over a smaller input starts none. It only runs pieces over memory that the caller hands it and
// waits for: no I/O, no progress calls, nothing that throws. It takes no signals, so the
// termination handlers run on the calling thread as before.
class TCipherCrew {
public:
    // The most chunks whose work is posted and not yet finished.
    static constexpr std::uint32_t kDepth = 2;

    explicit TCipherCrew(TCipherThreads threads) : threads_(threads) {}
    TCipherCrew(const TCipherCrew&) = delete;
    TCipherCrew& operator=(const TCipherCrew&) = delete;
    ~TCipherCrew() {
        if (!thread_.joinable())
            return;
        // A run that failed may leave work posted: no further piece is taken, and the join
        // waits for the piece under way before the memory it changes goes.
        for (TJob& job : jobs_)
            job.next.store(job.pieces.count, std::memory_order_relaxed);
        stopping_.store(true, std::memory_order_relaxed);
        posted_.fetch_add(1, std::memory_order_release);
        posted_.notify_one();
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

    // Posts a chunk's work: from now on the second thread, if there is one, may run its pieces.
    // The memory they change is left alone until the work is finished.
    void Post(const TPieces& pieces) {
        assert(posts_ - finished_ < kDepth);
        TJob& job = jobs_[posts_ % kDepth];
        job.pieces = pieces;
        job.next.store(0, std::memory_order_relaxed);
        ++posts_;
        if (thread_.joinable()) {
            posted_.store(posts_, std::memory_order_release);
            posted_.notify_one();
        }
    }

    // Finishes the work posted, all of it or all but the newest chunk's, and returns once it is
    // done on both threads.
    void FinishAll() noexcept { FinishUpTo(posts_); }
    void FinishAllButNewest() noexcept { FinishUpTo(posts_ - 1); }

private:
    // A chunk's work as posted, with the number of the next piece to take.
    struct TJob {
        TPieces pieces{};
        std::atomic<std::size_t> next{0};
    };

    void Start() {
        if (threads_ == TCipherThreads::One ||
            (threads_ == TCipherThreads::Auto && UsableCpus() < 2)) {
            return;
        }
        // The second thread takes the work posted from now on; what is posted already is the
        // caller's alone.
        posted_.store(posts_, std::memory_order_relaxed);
        left_.store(posts_, std::memory_order_relaxed);
        try {
            thread_ = StartThreadWithoutSignals([this, first = posts_] { Loop(first); });
        } catch (const std::system_error&) {
            // No thread to be had: the run does all the work on this one.
        }
    }

    // Takes the pieces of a job until none is left.
    static void TakePieces(TJob& job) noexcept {
        while (TakePiece(job)) {
        }
    }

    // Takes one piece of a job, if one is left.
    static bool TakePiece(TJob& job) noexcept {
        const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.pieces.count)
            return false;
        job.pieces.run(job.pieces.work, i);
        return true;
    }

    // Whether job number a comes before job number b (numbers wrap around).
    static bool Before(std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(a - b) < 0;
    }

    // Finishes every job numbered below `end`.
    void FinishUpTo(std::uint32_t end) noexcept {
        while (Before(finished_, end)) {
            TakePieces(jobs_[finished_ % kDepth]);
            ++finished_;
            if (!thread_.joinable())
                continue;
            // The second thread may still run a piece of this job: meanwhile this thread takes
            // pieces of the one after it, if that is posted, and sleeps only when none is left.
            const bool nextPosted = Before(finished_, posts_);
            for (std::uint32_t left = left_.load(std::memory_order_acquire);
                 Before(left, finished_); left = left_.load(std::memory_order_acquire)) {
                if (!nextPosted || !TakePiece(jobs_[finished_ % kDepth]))
                    left_.wait(left, std::memory_order_acquire);
            }
        }
    }

    // The second thread: job after job, from job number n, until the crew stops.
    void Loop(std::uint32_t n) noexcept {
        for (;; ++n) {
            while (posted_.load(std::memory_order_acquire) == n)
                posted_.wait(n, std::memory_order_acquire);
            if (stopping_.load(std::memory_order_relaxed))
                return;
            TakePieces(jobs_[n % kDepth]);
            left_.store(n + 1, std::memory_order_release);
            left_.notify_one();
        }
    }

    TCipherThreads threads_;
    bool tried_ = false;
    // Jobs numbered from 0 in the order posted, job n in jobs_[n % kDepth]; a job's slot is
    // written only once the job before in the slot is finished and the second thread has left it.
    std::array<TJob, kDepth> jobs_{};
    std::uint32_t posts_ = 0;               // jobs posted
    std::uint32_t finished_ = 0;            // jobs finished, in order
    std::atomic<std::uint32_t> posted_{0};  // jobs handed to the second thread (once more: stop)
    std::atomic<std::uint32_t> left_{0};    // jobs the second thread is done with
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The three kinds of chunk work. Each cuts a chunk of `blocks` blocks at data into pieces of
// pieceBlocks blocks (the last one shorter) and runs the member over them. A work keeps what
// its pieces need for each chunk posted at once, in turn. kOneChunkAtATime: a chunk's work needs
// the work of the chunk before it done.

// Plain mode: every block alone.
template <class Member>
class TPlainWork {
public:
    static constexpr std::size_t B = std::tuple_size_v<typename Member::Block>;
    static constexpr bool kOneChunkAtATime = false;
    explicit TPlainWork(const Member& member) : member_(member) {}

    TPieces Pieces(std::uint8_t* data, std::size_t blocks, std::size_t pieceBlocks) {
        TChunkWork& chunk = chunks_[posts_++ % chunks_.size()];
        chunk = {&member_, data, blocks, pieceBlocks};
        return {&Run, &chunk, (blocks + pieceBlocks - 1) / pieceBlocks};
    }

private:
    struct TChunkWork {
        const Member* member;
        std::uint8_t* data;
        std::size_t blocks;
        std::size_t pieceBlocks;
    };

    static void Run(void* work, std::size_t i) noexcept {
        const auto& chunk = *static_cast<const TChunkWork*>(work);
        const std::size_t first = i * chunk.pieceBlocks;
        chunk.member->Crypt(chunk.data + first * B,
                            std::min(chunk.pieceBlocks, chunk.blocks - first));
    }

    const Member& member_;
    std::array<TChunkWork, TCipherCrew::kDepth> chunks_{};
    std::size_t posts_ = 0;
};

// Chained encryption: each block needs the one before it enciphered, so a chunk is one piece,
// carrying the chaining value from chunk to chunk, and runs once the chunk before is done.
template <class Member>
class TCbcEncryptWork {
public:
    using Block = typename Member::Block;
    static constexpr bool kOneChunkAtATime = true;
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
// apart, each from the last ciphertext block before it, taken when the chunk is posted, before
// any piece overwrites it.
template <class Member>
class TCbcDecryptWork {
public:
    using Block = typename Member::Block;
    static constexpr std::size_t B = std::tuple_size_v<Block>;
    static constexpr bool kOneChunkAtATime = false;
    explicit TCbcDecryptWork(const Member& member) : member_(member) {}
    ~TCbcDecryptWork() {
        Wipe(chain_);
        for (TChunkWork& chunk : chunks_)
            Wipe(chunk.starts);
    }
    // The chaining value before the next chunk: its ciphertext block before it.
    Block& Chain() { return chain_; }

    TPieces Pieces(std::uint8_t* data, std::size_t blocks, std::size_t pieceBlocks) {
        TChunkWork& chunk = chunks_[posts_++ % chunks_.size()];
        chunk.member = &member_;
        chunk.data = data;
        chunk.blocks = blocks;
        chunk.pieceBlocks = pieceBlocks;
        const std::size_t count = (blocks + pieceBlocks - 1) / pieceBlocks;
        assert(count <= chunk.starts.size());
        chunk.starts[0] = chain_;
        for (std::size_t i = 1; i < count; ++i)
            std::memcpy(chunk.starts[i].data(), data + (i * pieceBlocks - 1) * B, B);
        std::memcpy(chain_.data(), data + (blocks - 1) * B, B);
        return {&Run, &chunk, count};
    }

private:
    struct TChunkWork {
        const Member* member = nullptr;
        std::uint8_t* data = nullptr;
        std::size_t blocks = 0;
        std::size_t pieceBlocks = 1;
        std::array<Block, kMostPieces> starts{};
    };

    static void Run(void* work, std::size_t i) noexcept {
        auto& chunk = *static_cast<TChunkWork*>(work);
        const std::size_t first = i * chunk.pieceBlocks;
        chunk.member->CryptCbc(chunk.starts[i], chunk.data + first * B,
                               std::min(chunk.pieceBlocks, chunk.blocks - first));
    }

    const Member& member_;
    Block chain_{};
    std::array<TChunkWork, TCipherCrew::kDepth> chunks_{};
    std::size_t posts_ = 0;
};

// ---- the chunk loops, either layout

// The data bytes of a decrypted final block; a malformed one is refused.
template <std::size_t B>
std::size_t FinalPlainBytes(const std::uint8_t* block) {
    const std::optional<std::size_t> count = FinalBlockCount(std::span(block, B));
    if (!count)
        throw ECipherException();
    return *count;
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
            // The whole blocks and the final block after them, in one write.
            crew.FinishAll();
            out.Write(chunk.data, blocks * B + B);
            progress.AfterBlocks(taken, blocks, B);
            progress.End(taken + static_cast<std::int64_t>(chunk.got));
            return;
        }
        const TChunk next = ReadChunk(in, buffers, n + 1);
        if constexpr (Work::kOneChunkAtATime)
            crew.FinishAll();
        post(next);
        crew.FinishAllButNewest();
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
    static_assert(!Work::kOneChunkAtATime);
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
                post(next);
                crew.FinishAllButNewest();
                out.Write(chunk.data, chunk.got);
                progress.AfterBlocks(taken, chunk.got / B, B);
                taken += static_cast<std::int64_t>(chunk.got);
                chunk = next;
                continue;
            }
        }
        crew.FinishAll();
        if (!LayoutFits(B, chained, static_cast<std::uint64_t>(taken) + chunk.got))
            throw ECipherException();
        // The whole blocks and the final block's data after them, in one write, once the final
        // block is found well-formed.
        const std::size_t blocks = chunk.got / B;
        const std::size_t last = FinalPlainBytes<B>(chunk.data + (blocks - 1) * B);
        out.Write(chunk.data, (blocks - 1) * B + last);
        progress.AfterBlocks(taken, blocks - 1, B);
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
