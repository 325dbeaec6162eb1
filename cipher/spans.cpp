#include "cipher/spans.h"

#include <cstring>

namespace tessaly {

namespace {

// The one-block reference walked over a buffer. Block is TBlock8 or TBlock16; CryptOne and
// CryptOneCbc wrap the cipher's one-block calls.
template <class Block, class CryptOne>
void EachBlock(std::uint8_t* data, std::size_t blocks, CryptOne cryptOne) {
    Block block;
    for (std::size_t i = 0; i < blocks; ++i, data += block.size()) {
        std::memcpy(block.data(), data, block.size());
        cryptOne(block);
        std::memcpy(data, block.data(), block.size());
    }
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
}

}  // namespace

void BlowfishCryptBlocks(const TBlowfishSchedule& context, std::uint8_t* data, std::size_t blocks,
                         bool encrypt) {
    EachBlock<TBlock8>(data, blocks, [&](TBlock8& b) { BlowfishCryptBlock(context, b, encrypt); });
}

void BlowfishCryptBlocksCbc(const TBlowfishSchedule& context, TBlock8& chain, std::uint8_t* data,
                            std::size_t blocks, bool encrypt) {
    EachBlockCbc(chain, data, blocks, encrypt, [&](const TBlock8& prev, TBlock8& b) {
        BlowfishCryptBlockCbc(context, prev, b, encrypt);
    });
}

void DesCryptBlocks(const TDesSchedule& context, std::uint8_t* data, std::size_t blocks) {
    EachBlock<TBlock8>(data, blocks, [&](TBlock8& b) { DesCryptBlock(context, b); });
}

void DesCryptBlocksCbc(const TDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                       std::size_t blocks) {
    EachBlockCbc(chain, data, blocks, context.Encrypt,
                 [&](const TBlock8& prev, TBlock8& b) { DesCryptBlockCbc(context, prev, b); });
}

void TripleDesCryptBlocks(const TTripleDesSchedule& context, std::uint8_t* data,
                          std::size_t blocks) {
    EachBlock<TBlock8>(data, blocks, [&](TBlock8& b) { TripleDesCryptBlock(context, b); });
}

void TripleDesCryptBlocksCbc(const TTripleDesSchedule& context, TBlock8& chain, std::uint8_t* data,
                             std::size_t blocks) {
    EachBlockCbc(chain, data, blocks, context.First.Encrypt, [&](const TBlock8& prev, TBlock8& b) {
        TripleDesCryptBlockCbc(context, prev, b);
    });
}

void RijndaelCryptBlocks(const TRijndaelSchedule& context, std::uint8_t* data, std::size_t blocks) {
    EachBlock<TBlock16>(data, blocks, [&](TBlock16& b) { RijndaelCryptBlock(context, b); });
}

void RijndaelCryptBlocksCbc(const TRijndaelSchedule& context, TBlock16& chain, std::uint8_t* data,
                            std::size_t blocks) {
    EachBlockCbc(chain, data, blocks, context.Encrypt, [&](const TBlock16& prev, TBlock16& b) {
        RijndaelCryptBlockCbc(context, prev, b);
    });
}

}  // namespace tessaly
