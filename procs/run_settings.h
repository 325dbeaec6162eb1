// What the caller of one run decides: how progress is reported, whether the run may be stopped,
// whether an existing output may be replaced, and how the output is checked before it is put in
// place. Each run gets its own value, so runs on different threads (the window's worker, the
// files of a batch) share nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tessaly {

// Called with the input's position and size: after each block whose read leaves the position a
// multiple of the interval, and once more at the end. The position counts the bytes the
// procedure has taken so far, not those read ahead; the size is the input stream's Size() at the
// call (for a file the size it had when opened, for a pipe the bytes read so far). The calls for
// a chunk are made after it is written. It may throw to end the run, which then fails with what
// it threw.
using TProgressCallback = std::function<void(std::int64_t position, std::int64_t size)>;

// What a commit check is shown of a file procedure's output: whole, synced, not yet in place.
struct TPendingOutput {
    const std::string& path;             // OutFile, as given
    bool replaces;                       // an existing file of that name would be replaced
    std::span<const std::uint8_t> head;  // its first kPendingOutputHeadSize bytes, or all of it
};
inline constexpr std::size_t kPendingOutputHeadSize = 64 * 1024;

// Asked by a file procedure once its output is whole and the input is known not to have changed,
// before the output is put in place of its target (outputs written as they stand, such as pipes
// and descriptors, are not shown to it). False discards the output, leaves the target as it was
// and raises EOutputDiscarded.
using TCommitCheck = std::function<bool(const TPendingOutput& output)>;

// Shown the first kPendingOutputHeadSize bytes (or all) of an output written as it stands (a
// pipe, a terminal, a descriptor), once a file procedure has written all of it and found that
// the input did not change. Such an output cannot be held back, but its caller may still judge
// what went out. The bytes are kept in memory that is wiped after the call.
using TWrittenOutputCheck = std::function<void(std::span<const std::uint8_t> head)>;

// How a run shares its cipher work. Auto: when the process may run on two CPUs or more and the
// input reaches a whole chunk (128 KiB), a second thread, kept for the run, takes the cipher work
// of each chunk while the calling thread reads the next one and writes the last one, and both
// share what is left of it (chained encryption, which is serial, whole on either thread). One
// keeps everything on the calling thread; Two starts the second thread at once and cuts every
// chunk of two blocks or more in two: they are for tests and measurements. The output is the same
// in every case.
enum class TCipherThreads { Auto, One, Two };

// Where an output file is written before it is put in place. UnnamedWhereOffered: an unnamed
// file (O_TMPFILE) where the file system has them, else a hidden named one. Named: always the
// named one, as on a file system without unnamed files.
enum class TTemporaryFile { UnnamedWhereOffered, Named };

struct TRunSettings {
    TProgressCallback progress = {};     // empty: no progress calls
    std::int32_t progressInterval = 64;  // below 1: only the call at the end
    // Looked at after every chunk and at each progress call: once it holds true, the run stops
    // with EAbort, leaving the files as after any other failure.
    const std::atomic<bool>* cancel = nullptr;
    // Whether an existing regular file at OutFile may be replaced. When false, it is refused with
    // EOutputExists before anything is read, and at commit the output is linked in without
    // replacing, so a file that appeared meanwhile is refused the same way and kept.
    bool replaceExisting = true;
    TCommitCheck commitCheck = {};                // empty: every finished output is put in place
    TWrittenOutputCheck writtenOutputCheck = {};  // empty: nothing is kept of a direct output
    TCipherThreads cipherThreads = TCipherThreads::Auto;
    TTemporaryFile temporaryFile = TTemporaryFile::UnnamedWhereOffered;
};

}  // namespace tessaly
