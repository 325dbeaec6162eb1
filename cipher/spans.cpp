// Whole buffers through the ciphers; contracts in spans.h. Every choice of kernel is made here,
// through cipher/cpu.h, and the kernels themselves live in files of their own (span_kernels.h).
#include "cipher/spans.h"

#include <cstring>

#include "cipher/byte_order.h"
#include "cipher/cpu.h"
#include "cipher/des_bitslice.h"
#include "cipher/span_kernels.h"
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

// ---- the one-block reference walked over a buffer

// Block is TBlock8 or TBlock16; cryptOne wraps the cipher's one-block call.
template <class Block, class CryptOne>
void EachBlock(std::uint8_t* data, std::size_t blocks, CryptOne cryptOne) {
    Block block;
    for (std::size_t i = 0; i < blocks; ++i, data += block.size()) {
        std::memcpy(block.data(), data, block.size());
        cryptOne(block);
        std::memcpy(data, block.data(), block.size());
    }
    Wipe(block);
}

template <class Block, class CryptOneCbc>
void EachBlockCbc(Block& chain, std::uint8_t* data, std::size_t blocks, bool encrypt,
                  CryptOneCbc cryptOneCbc) {
    Block block, saved;
    for (std::size_t i = 0; i < blocks; ++i, data += block.size()) {
        std::memcpy(block.data(), data, block.size());
        saved = block;
        cryptOneCbc(chain, block);
        chain = encrypt ? block : saved;
        std::memcpy(data, block.data(), block.size());
    }
    Wipe(block);
    Wipe(saved);
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- Blowfish: the block operation is an XOR with a pattern fixed by the schedule (blowfish.h)

// The 8 bytes that one block operation XORs onto every block, in either direction.
void BlowfishPattern(const TBlowfishSchedule& context, std::uint8_t* pattern) {
    std::uint32_t even = 0, odd = 0;
    for (std::size_t i = 0; i < context.PArray.size(); i += 2) {
        even ^= context.PArray[i];
        odd ^= context.PArray[i + 1];
    }
    StoreLittle32(even, pattern);
    StoreLittle32(odd, pattern + 4);
}

void XorPatternPortable(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks) {
    const std::uint64_t word = Load64(pattern);
    for (std::size_t i = 0; i < blocks; ++i)
        Store64(data + 8 * i, Load64(data + 8 * i) ^ word);
}

void XorPatternCbcDecryptPortable(const std::uint8_t* pattern, std::uint8_t* chain,
                                  std::uint8_t* data, std::size_t blocks) {
    const std::uint64_t word = Load64(pattern);
    std::uint64_t prev = Load64(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint64_t cipher = Load64(data + 8 * i);
        Store64(data + 8 * i, cipher ^ word ^ prev);
        prev = cipher;
    }
    Store64(chain, prev);
}

// Serial by nature: each block is the running XOR of everything before it.
void XorPatternCbcEncrypt(const std::uint8_t* pattern, std::uint8_t* chain, std::uint8_t* data,
                          std::size_t blocks) {
    const std::uint64_t word = Load64(pattern);
    std::uint64_t prev = Load64(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        prev ^= Load64(data + 8 * i) ^ word;
        Store64(data + 8 * i, prev);
    }
    Store64(chain, prev);
}

// ---- DES and Triple DES: a schedule is one to three stages run one after another

using TDesStagesKernel = void (*)(const TDesSchedule* const stages[], int stageCount,
                                  std::uint8_t* data, std::size_t blocks);

TDesStagesKernel DesStagesKernel() {
    if (CpuUseAvx512())
        return detail::DesBitsliceAvx512;
    if (CpuUseAvx2())
        return detail::DesBitsliceAvx2;
    return detail::DesBitslicePortable;
}

// Blocks a pass of chained decryption: several of the widest kernel's passes (512 blocks), few
// enough for the stack.
constexpr std::size_t kDesBatchBlocks = 2048;

// Chained decryption on a plain-mode kernel: a copy of each batch's ciphertext supplies the
// previous blocks after the kernel has decrypted the batch in place.
void DesStagesCbcDecrypt(TDesStagesKernel kernel, const TDesSchedule* const stages[],
                         int stageCount, TBlock8& chain, std::uint8_t* data, std::size_t blocks) {
    std::uint8_t saved[8 * kDesBatchBlocks];
    while (blocks != 0) {
        const std::size_t count = blocks < kDesBatchBlocks ? blocks : kDesBatchBlocks;
        std::memcpy(saved, data, 8 * count);
        kernel(stages, stageCount, data, count);
        Store64(data, Load64(data) ^ Load64(chain.data()));
        for (std::size_t i = 1; i < count; ++i)
            Store64(data + 8 * i, Load64(data + 8 * i) ^ Load64(saved + 8 * (i - 1)));
        std::memcpy(chain.data(), saved + 8 * (count - 1), 8);
        data += 8 * count;
        blocks -= count;
    }
    WipeKernelStack();  // from here, where the kernel was called
}

// ---- Rijndael

bool HasKernelRounds(const TRijndaelSchedule& context) {
    return context.Rounds >= 10 && context.Rounds <= 14;
}

const std::uint8_t* KernelKeys(const TRijndaelSchedule& context) {
    return context.Encrypt ? context.RoundKeys[0].data() : context.DecryptKeys[0].data();
}

}  // namespace

// ---- Blowfish

void BlowfishCryptBlocks(const TBlowfishSchedule& context, std::uint8_t* data, std::size_t blocks,
                         bool /*encrypt*/) {
    // Both directions are the same XOR.
    std::uint8_t pattern[8];
    BlowfishPattern(context, pattern);
    if (CpuUseAvx512())
        detail::XorPatternAvx512(pattern, data, blocks);
    else if (CpuUseAvx2())
        detail::XorPatternAvx2(pattern, data, blocks);
    else
        XorPatternPortable(pattern, data, blocks);
    WipeBytes(pattern, sizeof pattern);
    WipeKernelStack();
}

void BlowfishCryptBlocksCbc(const TBlowfishSchedule& context, TBlock8& chain, std::uint8_t* data,
                            std::size_t blocks, bool encrypt) {
    std::uint8_t pattern[8];
    BlowfishPattern(context, pattern);
    if (encrypt)
        XorPatternCbcEncrypt(pattern, chain.data(), data, blocks);
    else if (CpuUseAvx512())
        detail::XorPatternCbcDecryptAvx512(pattern, chain.data(), data, blocks);
    else if (CpuUseAvx2())
        detail::XorPatternCbcDecryptAvx2(pattern, chain.data(), data, blocks);
    else
        XorPatternCbcDecryptPortable(pattern, chain.data(), data, blocks);
    WipeBytes(pattern, sizeof pattern);
    WipeKernelStack();
}

// ---- DES and Triple DES

void DesCryptBlocks(const TDesSchedule& context, std::uint8_t* data, std::size_t blocks) {
    const TDesSchedule* const stages[] = {&context};
    DesStagesKernel()(stages, 1, data, blocks);
    WipeKernelStack();
}

void DesCryptBlocksCbc(const TDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                       std::size_t blocks) {
    if (context.Encrypt) {
        DesEncryptChain(context, chain, data, blocks);
        return;
    }
    const TDesSchedule* const stages[] = {&context};
    DesStagesCbcDecrypt(DesStagesKernel(), stages, 1, chain, data, blocks);
}

void TripleDesCryptBlocks(const TTripleDesSchedule& context, std::uint8_t* data,
                          std::size_t blocks) {
    const TDesSchedule* const stages[] = {&context.First, &context.Second, &context.First};
    DesStagesKernel()(stages, 3, data, blocks);
    WipeKernelStack();
}

void TripleDesCryptBlocksCbc(const TTripleDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                             std::size_t blocks) {
    if (context.First.Encrypt) {
        TripleDesEncryptChain(context, chain, data, blocks);
        return;
    }
    const TDesSchedule* const stages[] = {&context.First, &context.Second, &context.First};
    DesStagesCbcDecrypt(DesStagesKernel(), stages, 3, chain, data, blocks);
}

// ---- Rijndael

void RijndaelCryptBlocks(const TRijndaelSchedule& context, std::uint8_t* data, std::size_t blocks) {
    if (HasKernelRounds(context) && CpuUseVaes()) {
        (context.Encrypt ? detail::VaesEncryptBlocks : detail::VaesDecryptBlocks)(
            KernelKeys(context), context.Rounds, data, blocks);
    } else if (HasKernelRounds(context) && CpuUseAesNi()) {
        (context.Encrypt ? detail::AesNiEncryptBlocks : detail::AesNiDecryptBlocks)(
            KernelKeys(context), context.Rounds, data, blocks);
    } else {
        EachBlock<TBlock16>(data, blocks, [&](TBlock16& b) { RijndaelCryptBlock(context, b); });
    }
    WipeKernelStack();
}

void RijndaelCryptBlocksCbc(const TRijndaelSchedule& context, TBlock16& chain, std::uint8_t* data,
                            std::size_t blocks) {
    if (HasKernelRounds(context) && context.Encrypt && CpuUseAesNi()) {
        detail::AesNiEncryptBlocksCbc(KernelKeys(context), context.Rounds, chain.data(), data,
                                      blocks);
    } else if (HasKernelRounds(context) && !context.Encrypt && CpuUseVaes()) {
        detail::VaesDecryptBlocksCbc(KernelKeys(context), context.Rounds, chain.data(), data,
                                     blocks);
    } else if (HasKernelRounds(context) && !context.Encrypt && CpuUseAesNi()) {
        detail::AesNiDecryptBlocksCbc(KernelKeys(context), context.Rounds, chain.data(), data,
                                      blocks);
    } else {
        EachBlockCbc(chain, data, blocks, context.Encrypt, [&](const TBlock16& prev, TBlock16& b) {
            RijndaelCryptBlockCbc(context, prev, b);
        });
    }
    WipeKernelStack();
}

// ---- which kernels run

std::string_view SpanProvider(TSpanCipher cipher) {
    switch (cipher) {
        case TSpanCipher::Blowfish:
            return CpuUseAvx512() ? "avx512" : (CpuUseAvx2() ? "avx2" : "portable");
        case TSpanCipher::Des:
        case TSpanCipher::TripleDes:
            return CpuUseAvx512() ? "bitslice-avx512"
                                  : (CpuUseAvx2() ? "bitslice-avx2" : "bitslice-portable");
        case TSpanCipher::Rijndael:
            break;
    }
    return CpuUseVaes() ? "vaes" : (CpuUseAesNi() ? "aesni" : "tables");
}

}  // namespace tessaly
