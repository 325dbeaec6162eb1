// Whole buffers through the ciphers; contracts in spans.h. Each call runs the entry of its
// cipher's table that cpu.cpp chose (cipher/kernels.h).
#include "cipher/spans.h"

#include <cstring>

#include "cipher/byte_order.h"
#include "cipher/des_bitslice.h"
#include "cipher/internal/des.h"
#include "cipher/kernels.h"
#include "cipher/wipe.h"

namespace tessaly {

namespace {

// The kernels may spill round keys and the Blowfish pattern to the stack, below the frame of the
// function that called them. Once they have returned, this overwrites that stretch of stack; not
// inlined, so that its own frame lies where theirs did.
[[gnu::noinline]] void WipeKernelStack() {
    std::uint8_t scratch[4096];
    WipeBytes(scratch, sizeof scratch);
}

// ---- Blowfish: the block operation is an XOR with a pattern fixed by the schedule (blowfish.h)

// Serial by nature: each block is the running XOR of everything before it.
void XorPatternCbcEncrypt(const std::uint8_t* pattern, std::uint8_t* chain, std::uint8_t* data,
                          std::size_t blocks) {
    const std::uint64_t word = LoadHost64(pattern);
    std::uint64_t prev = LoadHost64(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        prev ^= LoadHost64(data + 8 * i) ^ word;
        StoreHost64(data + 8 * i, prev);
    }
    StoreHost64(chain, prev);
}

// ---- DES and Triple DES: a schedule is one to three stages run one after another

// Fewer blocks than this go through the block operation one at a time: a bitsliced pass costs as
// much for one block as for all of its width (up to 512 blocks), and sets up its round keys
// first, so a short buffer (a small file's last chunk) would pay for a whole pass.
constexpr std::size_t kDesBitsliceMinBlocks = 16;

// One block through every stage in turn: the final permutation of one stage and the initial one
// of the next cancel, so this is the stages' composition, as the bitsliced kernels compute it.
void DesStagesBlock(const TDesSchedule* const stages[], int stageCount, TBlock8& block) {
    for (int s = 0; s < stageCount; ++s)
        DesCryptBlock(*stages[s], block);
}

// The stages over whole blocks in place: the chosen kernel, or one block at a time when there
// are too few for a pass to pay.
void DesRunChosenStages(const TDesSchedule* const stages[], int stageCount, std::uint8_t* data,
                        std::size_t blocks) {
    if (blocks >= kDesBitsliceMinBlocks) {
        DesRunStages(detail::Kernels().Des->Stages, stages, stageCount, data, blocks);
        WipeKernelStack();
        return;
    }
    TBlock8 block;
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        std::memcpy(block.data(), data, 8);
        DesStagesBlock(stages, stageCount, block);
        std::memcpy(data, block.data(), 8);
    }
    Wipe(block);
}

// Blocks a pass of chained decryption: several of the widest kernel's passes (512 blocks), few
// enough for the stack.
constexpr std::size_t kDesBatchBlocks = 2048;

// Chained decryption on a plain-mode kernel: a copy of each batch's ciphertext supplies the
// previous blocks after the kernel has decrypted the batch in place.
void DesStagesCbcDecryptBatches(const TDesSchedule* const stages[], int stageCount, TBlock8& chain,
                                std::uint8_t* data, std::size_t blocks) {
    const TDesStagesKernel kernel = detail::Kernels().Des->Stages;
    std::uint8_t saved[8 * kDesBatchBlocks];
    while (blocks != 0) {
        const std::size_t count = blocks < kDesBatchBlocks ? blocks : kDesBatchBlocks;
        std::memcpy(saved, data, 8 * count);
        DesRunStages(kernel, stages, stageCount, data, count);
        StoreHost64(data, LoadHost64(data) ^ LoadHost64(chain.data()));
        for (std::size_t i = 1; i < count; ++i)
            StoreHost64(data + 8 * i, LoadHost64(data + 8 * i) ^ LoadHost64(saved + 8 * (i - 1)));
        std::memcpy(chain.data(), saved + 8 * (count - 1), 8);
        data += 8 * count;
        blocks -= count;
    }
    WipeKernelStack();  // from here, where the kernel was called
}

// Chained decryption: in batches through the kernel, or one block at a time when there are too
// few for a pass to pay (as DesRunChosenStages).
void DesStagesCbcDecrypt(const TDesSchedule* const stages[], int stageCount, TBlock8& chain,
                         std::uint8_t* data, std::size_t blocks) {
    if (blocks >= kDesBitsliceMinBlocks) {
        DesStagesCbcDecryptBatches(stages, stageCount, chain, data, blocks);
        return;
    }
    TBlock8 block;
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        std::memcpy(block.data(), data, 8);
        DesStagesBlock(stages, stageCount, block);
        const std::uint64_t cipherBlock = LoadHost64(data);
        StoreHost64(data, LoadHost64(block.data()) ^ LoadHost64(chain.data()));
        StoreHost64(chain.data(), cipherBlock);
    }
    Wipe(block);
}

// ---- Rijndael

const std::uint8_t* KernelKeys(const TRijndaelSchedule& context) {
    return context.Encrypt ? context.RoundKeys[0].data() : context.DecryptKeys[0].data();
}

}  // namespace

// ---- Blowfish

TBlock8 BlowfishMask(const TBlowfishSchedule& context) {
    std::uint32_t even = 0, odd = 0;
    for (std::size_t i = 0; i < context.PArray.size(); i += 2) {
        even ^= context.PArray[i];
        odd ^= context.PArray[i + 1];
    }
    TBlock8 mask;
    StoreLittle32(even, mask.data());
    StoreLittle32(odd, mask.data() + 4);
    return mask;
}

TBlock8 BlowfishKeyMask(const TKeyBytes16& key) {
    TBlowfishSchedule schedule;
    BlowfishInit(key, schedule);
    TBlock8 mask = BlowfishMask(schedule);
    Wipe(schedule);
    return mask;
}

void BlowfishMaskBlocks(const TBlock8& mask, std::uint8_t* data, std::size_t blocks) {
    detail::Kernels().Blowfish->XorPattern(mask.data(), data, blocks);
    WipeKernelStack();
}

void BlowfishMaskBlocksCbc(const TBlock8& mask, TBlock8& chain, std::uint8_t* data,
                           std::size_t blocks, bool encrypt) {
    if (encrypt)
        XorPatternCbcEncrypt(mask.data(), chain.data(), data, blocks);
    else
        detail::Kernels().Blowfish->XorPatternCbcDecrypt(mask.data(), chain.data(), data, blocks);
    WipeKernelStack();
}

void BlowfishCryptBlocks(const TBlowfishSchedule& context, std::uint8_t* data, std::size_t blocks) {
    TBlock8 mask = BlowfishMask(context);
    BlowfishMaskBlocks(mask, data, blocks);
    Wipe(mask);
}

void BlowfishCryptBlocksCbc(const TBlowfishSchedule& context, TBlock8& chain, std::uint8_t* data,
                            std::size_t blocks, bool encrypt) {
    TBlock8 mask = BlowfishMask(context);
    BlowfishMaskBlocksCbc(mask, chain, data, blocks, encrypt);
    Wipe(mask);
}

// ---- DES and Triple DES

void DesCryptBlocks(const TDesSchedule& context, std::uint8_t* data, std::size_t blocks) {
    const TDesSchedule* const stages[] = {&context};
    DesRunChosenStages(stages, 1, data, blocks);
}

void DesCryptBlocksCbc(const TDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                       std::size_t blocks) {
    if (context.Encrypt) {
        DesEncryptChain(context, chain, data, blocks);
        return;
    }
    const TDesSchedule* const stages[] = {&context};
    DesStagesCbcDecrypt(stages, 1, chain, data, blocks);
}

void TripleDesCryptBlocks(const TTripleDesSchedule& context, std::uint8_t* data,
                          std::size_t blocks) {
    const TDesSchedule* const stages[] = {&context.First, &context.Second, &context.First};
    DesRunChosenStages(stages, 3, data, blocks);
}

void TripleDesCryptBlocksCbc(const TTripleDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                             std::size_t blocks) {
    if (context.First.Encrypt) {
        TripleDesEncryptChain(context, chain, data, blocks);
        return;
    }
    const TDesSchedule* const stages[] = {&context.First, &context.Second, &context.First};
    DesStagesCbcDecrypt(stages, 3, chain, data, blocks);
}

// ---- Rijndael

void RijndaelCryptBlocks(const TRijndaelSchedule& context, std::uint8_t* data, std::size_t blocks) {
    const detail::TRijndaelKernels& kernels = *detail::Kernels().Rijndael;
    (context.Encrypt ? kernels.EncryptBlocks : kernels.DecryptBlocks)(KernelKeys(context),
                                                                      context.Rounds, data, blocks);
    WipeKernelStack();
}

void RijndaelCryptBlocksCbc(const TRijndaelSchedule& context, TBlock16& chain, std::uint8_t* data,
                            std::size_t blocks) {
    const detail::TRijndaelKernels& kernels = *detail::Kernels().Rijndael;
    (context.Encrypt ? kernels.EncryptBlocksCbc : kernels.DecryptBlocksCbc)(
        KernelKeys(context), context.Rounds, chain.data(), data, blocks);
    WipeKernelStack();
}

// ---- which kernels run

std::string_view SpanProvider(TSpanCipher cipher) {
    const detail::TKernels& kernels = detail::Kernels();
    switch (cipher) {
        case TSpanCipher::Blowfish:
            return kernels.Blowfish->Name;
        case TSpanCipher::Des:
        case TSpanCipher::TripleDes:
            return kernels.Des->Name;
        case TSpanCipher::Rijndael:
            break;
    }
    return kernels.Rijndael->Name;
}

}  // namespace tessaly
