#include "procs/batch_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly {

std::optional<TFileIdentity> TFileIdentity::Of(const std::string& path, bool output) {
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
    return TFileIdentity{false, 0, 0, FullPath(path)};
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    if (exists != other.exists)
        return false;
    return exists ? device == other.device && inode == other.inode : name == other.name;
}

std::vector<TClash> PlanBatch(const std::vector<TBatchPair>& pairs,
                              const std::vector<std::string>& readFiles) {
    std::vector<std::optional<TFileIdentity>> inputs, outputs, reads;
    for (const TBatchPair& pair : pairs) {
        inputs.push_back(TFileIdentity::Of(pair.input, false));
        outputs.push_back(pair.output.empty() ? std::nullopt
                                              : TFileIdentity::Of(pair.output, true));
    }
    for (const std::string& file : readFiles)
        reads.push_back(TFileIdentity::Of(file, false));
    const auto same = [](const std::optional<TFileIdentity>& a,
                         const std::optional<TFileIdentity>& b) { return a && b && *a == *b; };
    std::vector<TClash> clashes;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!outputs[i])
            continue;
        for (std::size_t j = 0; j < pairs.size(); ++j) {
            if (same(outputs[i], inputs[j]))
                clashes.push_back({i == j ? TClashKind::OwnInput : TClashKind::OtherInput, i, j});
        }
        for (std::size_t r = 0; r < reads.size(); ++r) {
            if (same(outputs[i], reads[r]))
                clashes.push_back({TClashKind::ReadFile, i, r});
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (same(outputs[i], outputs[j])) {
                clashes.push_back({TClashKind::SharedOutput, i, j});
                break;  // one message for each output written more than once
            }
        }
    }
    return clashes;
}

}  // namespace tessaly
