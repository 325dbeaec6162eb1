#include "procs/batch_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly {

namespace {

// Full paths of names that lead to nothing, the working folder asked for once.
class TFullPaths {
public:
    // As FullPath gives it.
    std::string Of(const std::string& path) {
        if (path.empty() || path.front() == '/')
            return FullPath(path);
        if (!workingFolder_) {
            std::error_code error;
            workingFolder_ = std::filesystem::current_path(error);
            if (error)
                return FullPath(path);
        }
        return (*workingFolder_ / path).lexically_normal().string();
    }

private:
    std::optional<std::filesystem::path> workingFolder_;
};

// What path names. output: "-" and the descriptor paths are taken as an output does (standard
// output, /dev/stderr), else as an input does (standard input).
std::optional<TFileIdentity> IdentityOf(const std::string& path, bool output,
                                        TFullPaths& fullPaths) {
    struct stat status {};
    std::optional<int> descriptor = DescriptorOf(path, output);
    if (path == "-")
        descriptor = output ? STDOUT_FILENO : STDIN_FILENO;
    if (descriptor) {
        if (fstat(*descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return TFileIdentity{true, status.st_dev, status.st_ino, {}};
    }
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return std::nullopt;
        return TFileIdentity{true, status.st_dev, status.st_ino, {}};
    }
    return TFileIdentity{false, 0, 0, fullPaths.Of(path)};
}

}  // namespace

std::size_t TFileIdentityHash::operator()(const TFileIdentity& file) const {
    if (!file.exists)
        return std::hash<std::string>{}(file.name);
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(file.device) *
                                          0x9e3779b97f4a7c15u ^
                                      static_cast<std::uint64_t>(file.inode));
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    if (exists != other.exists)
        return false;
    return exists ? device == other.device && inode == other.inode : name == other.name;
}

std::vector<TClash> PlanBatch(const std::vector<TBatchPair>& pairs,
                              const std::vector<std::string>& readFiles) {
    // Each file by its identity, with the pairs that read it, the read files it is, and the first
    // pair that writes it: one look-up for each output, for batches of a whole archive.
    struct TUses {
        std::vector<std::size_t> inputOf;
        std::vector<std::size_t> readFile;
        std::optional<std::size_t> firstOutputOf;
    };
    std::unordered_map<TFileIdentity, TUses, TFileIdentityHash> uses;
    std::vector<std::optional<TFileIdentity>> outputs;
    outputs.reserve(pairs.size());
    TFullPaths fullPaths;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!pairs[i].input.empty()) {
            if (std::optional<TFileIdentity> input = IdentityOf(pairs[i].input, false, fullPaths))
                uses[*input].inputOf.push_back(i);
        }
        outputs.push_back(pairs[i].output.empty() ? std::nullopt
                                                  : IdentityOf(pairs[i].output, true, fullPaths));
    }
    for (std::size_t r = 0; r < readFiles.size(); ++r) {
        if (std::optional<TFileIdentity> read = IdentityOf(readFiles[r], false, fullPaths))
            uses[*read].readFile.push_back(r);
    }
    std::vector<TClash> clashes;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!outputs[i])
            continue;
        TUses& file = uses[*outputs[i]];
        for (const std::size_t j : file.inputOf)
            clashes.push_back({i == j ? TClashKind::OwnInput : TClashKind::OtherInput, i, j});
        for (const std::size_t r : file.readFile)
            clashes.push_back({TClashKind::ReadFile, i, r});
        // One message for each output written more than once, naming the first pair.
        if (file.firstOutputOf)
            clashes.push_back({TClashKind::SharedOutput, i, *file.firstOutputOf});
        else
            file.firstOutputOf = i;
    }
    return clashes;
}

}  // namespace tessaly
