// Rijndael on the processor's AES instructions (x86 AES-NI), over the same schedule as the
// portable code. Used by rijndael.cpp only.
#pragma once

#include "cipher/rijndael.h"

namespace tessaly::aesni {

// RijndaelCryptBlock on the AES instructions; call only when CpuUseAesNi() (cipher/cpu.h).
void CryptBlock(const TRijndaelSchedule& context, TBlock16& block);

}  // namespace tessaly::aesni
