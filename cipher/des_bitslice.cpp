// The schedules handed to the bitsliced kernels; contracts in des_bitslice.h.
#include "cipher/des_bitslice.h"

#include "cipher/span_kernels.h"
#include "cipher/wipe.h"

namespace tessaly {

namespace {

constexpr int kStagesPerCall = 3;

// The round keys of up to three stages as the kernels take them: 32 words each, pair by pair.
struct TStageKeys {
    std::uint32_t Words[kStagesPerCall][32];
    const std::uint32_t* Stages[kStagesPerCall];
};

void CopyStageKeys(const TDesSchedule* const stages[], int count, TStageKeys& keys) {
    for (int s = 0; s < count; ++s) {
        const auto& subKeys = stages[s]->SubKeys;
        for (std::size_t r = 0; r < subKeys.size(); ++r) {
            keys.Words[s][2 * r] = subKeys[r][0];
            keys.Words[s][2 * r + 1] = subKeys[r][1];
        }
        keys.Stages[s] = keys.Words[s];
    }
}

}  // namespace

void DesRunStages(TDesStagesKernel kernel, const TDesSchedule* const stages[], int stageCount,
                  std::uint8_t* data, std::size_t blocks) {
    if (blocks == 0 || stageCount < 1)
        return;
    TStageKeys keys;
    // More stages than one call takes go in groups; each group is a whole transform.
    for (int first = 0; first < stageCount; first += kStagesPerCall) {
        const int count = stageCount - first < kStagesPerCall ? stageCount - first : kStagesPerCall;
        CopyStageKeys(stages + first, count, keys);
        kernel(keys.Stages, count, data, blocks);
    }
    Wipe(keys);
}

namespace detail {

void DesBitslicePortable(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                         std::size_t blocks) {
    DesRunStages(DesStagesPortable, stages, stageCount, data, blocks);
}

#if defined(__x86_64__)
void DesBitsliceAvx2(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                     std::size_t blocks) {
    DesRunStages(DesStagesAvx2, stages, stageCount, data, blocks);
}

void DesBitsliceAvx512(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                       std::size_t blocks) {
    DesRunStages(DesStagesAvx512, stages, stageCount, data, blocks);
}
#endif

}  // namespace detail

}  // namespace tessaly
