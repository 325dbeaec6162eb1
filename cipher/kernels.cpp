// The tables of kernels and the choice among them; the contract is in kernels.h. The portable
// Blowfish kernels live here too; the other portable ones beside their ciphers.
#include "cipher/kernels.h"

#include "cipher/byte_order.h"
#include "cipher/span_kernels.h"

namespace tessaly::detail {

namespace {

// Widest first. The x86 kernels' files are built for x86-64 only.

const TBlowfishKernels kBlowfish[] = {
#if defined(__x86_64__)
    {"avx512", TCpuNeed::Avx512, XorPatternAvx512, XorPatternCbcDecryptAvx512},
    {"avx2", TCpuNeed::Avx2, XorPatternAvx2, XorPatternCbcDecryptAvx2},
#endif
    {"portable", TCpuNeed::Nothing, XorPatternPortable, XorPatternCbcDecryptPortable},
};

const TDesKernels kDes[] = {
#if defined(__x86_64__)
    {"bitslice-avx512", TCpuNeed::Avx512, DesStagesAvx512},
    {"bitslice-avx2", TCpuNeed::Avx2, DesStagesAvx2},
#endif
    {"bitslice-portable", TCpuNeed::Nothing, DesStagesPortable},
};

// Chained encryption is serial: VAES's wide registers gain nothing there, so its entry runs it on
// AES-NI, which every processor with VAES has (cpu.cpp).
const TRijndaelKernels kRijndael[] = {
#if defined(__x86_64__)
    {"vaes", TCpuNeed::Vaes, VaesEncryptBlocks, VaesDecryptBlocks, AesNiEncryptBlocksCbc,
     VaesDecryptBlocksCbc},
    {"aesni", TCpuNeed::AesNi, AesNiEncryptBlocks, AesNiDecryptBlocks, AesNiEncryptBlocksCbc,
     AesNiDecryptBlocksCbc},
#endif
    {"tables", TCpuNeed::Nothing, TablesEncryptBlocks, TablesDecryptBlocks, TablesEncryptBlocksCbc,
     TablesDecryptBlocksCbc},
};

bool Meets(const TCpuFeatures& allowed, TCpuNeed need) {
    switch (need) {
        case TCpuNeed::Avx2:
            return allowed.Avx2;
        case TCpuNeed::Avx512:
            return allowed.Avx512;
        case TCpuNeed::AesNi:
            return allowed.AesNi;
        case TCpuNeed::Vaes:
            return allowed.Vaes;
        case TCpuNeed::Nothing:
            break;
    }
    return true;
}

// The table's last entry needs nothing, so there always is one.
template <class Entry, std::size_t N>
const Entry* Choose(const Entry (&table)[N], const TCpuFeatures& allowed) {
    for (const Entry& entry : table) {
        if (Meets(allowed, entry.Needs))
            return &entry;
    }
    return &table[N - 1];
}

}  // namespace

TKernels ChooseKernels(const TCpuFeatures& allowed) {
    return {Choose(kBlowfish, allowed), Choose(kDes, allowed), Choose(kRijndael, allowed)};
}

// ---- the portable Blowfish kernels

void XorPatternPortable(const std::uint8_t* pattern, std::uint8_t* data, std::size_t blocks) {
    const std::uint64_t word = LoadHost64(pattern);
    for (std::size_t i = 0; i < blocks; ++i)
        StoreHost64(data + 8 * i, LoadHost64(data + 8 * i) ^ word);
}

void XorPatternCbcDecryptPortable(const std::uint8_t* pattern, std::uint8_t* chain,
                                  std::uint8_t* data, std::size_t blocks) {
    const std::uint64_t word = LoadHost64(pattern);
    std::uint64_t prev = LoadHost64(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint64_t cipher = LoadHost64(data + 8 * i);
        StoreHost64(data + 8 * i, cipher ^ word ^ prev);
        prev = cipher;
    }
    StoreHost64(chain, prev);
}

}  // namespace tessaly::detail
