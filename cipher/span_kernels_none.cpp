// Stand-ins for the x86 kernels on other processors. cpu.cpp allows none of them there, so none of
// these is ever called.
#include "cipher/des_bitslice.h"
#include "cipher/rijndael_aesni.h"
#include "cipher/span_kernels.h"

namespace tessaly {

namespace aesni {

void CryptBlock(const TRijndaelSchedule&, TBlock16&) {}

}  // namespace aesni

namespace detail {

void AesNiEncryptBlocks(const std::uint8_t*, int, std::uint8_t*, std::size_t) {}
void AesNiDecryptBlocks(const std::uint8_t*, int, std::uint8_t*, std::size_t) {}
void AesNiEncryptBlocksCbc(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::size_t) {}
void AesNiDecryptBlocksCbc(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::size_t) {}
void VaesEncryptBlocks(const std::uint8_t*, int, std::uint8_t*, std::size_t) {}
void VaesDecryptBlocks(const std::uint8_t*, int, std::uint8_t*, std::size_t) {}
void VaesDecryptBlocksCbc(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::size_t) {}
void XorPatternAvx2(const std::uint8_t*, std::uint8_t*, std::size_t) {}
void XorPatternCbcDecryptAvx2(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t) {}
void XorPatternAvx512(const std::uint8_t*, std::uint8_t*, std::size_t) {}
void XorPatternCbcDecryptAvx512(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t) {}
void DesBitsliceAvx2(const TDesSchedule* const[], int, std::uint8_t*, std::size_t) {}
void DesBitsliceAvx512(const TDesSchedule* const[], int, std::uint8_t*, std::size_t) {}

}  // namespace detail

}  // namespace tessaly
