// What a batch of (input, output) pairs would do to the files it reads, found before anything is
// read or written: an output that is a file the batch still reads (an input, a passphrase file, a
// passphrase list, an identity or recipients file), or that two pairs both write, would destroy a
// file the batch needs or has just written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What a path names, for telling whether two paths are one file: a regular file by its device and
// inode, however it is spelled (a link, another name, a descriptor path such as /dev/stdin or
// /dev/fd/N, or "-" for standard input or output); a name that leads to nothing by its full
// path. Anything else (a pipe, a terminal, a device, a folder) is written or read as it stands and
// destroys no file: it has no identity.
struct TFileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // the full path, for a name that leads to nothing

    bool operator==(const TFileIdentity& other) const;
};

struct TFileIdentityHash {
    std::size_t operator()(const TFileIdentity& file) const;
};

struct TBatchPair {
    std::string input;   // empty: the pair reads nothing (a report of the run)
    std::string output;  // empty: the pair writes nothing
};

enum class TClashKind {
    OwnInput,      // the pair's output is its own input
    OtherInput,    // the pair's output is the input of pair `other`
    ReadFile,      // the pair's output is the read file `other`
    SharedOutput,  // pair `other`, an earlier one, writes the same output
};

struct TClash {
    TClashKind kind;
    std::size_t pair;   // the pair whose output clashes
    std::size_t other;  // the other pair or read file, as kind says
};

// Every clash of the pairs' outputs with the pairs' inputs, with the other files the batch reads
// (readFiles, where "-" is standard input), and with each other, in the order of the pairs; in
// time that grows with the number of pairs, not its square.
std::vector<TClash> PlanBatch(const std::vector<TBatchPair>& pairs,
                              const std::vector<std::string>& readFiles);

}  // namespace tessaly
