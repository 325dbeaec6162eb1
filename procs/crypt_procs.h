// The stream and file procedures of every cipher, in the plain block mode and the chained mode,
// and the progress hook they share.
//
// Plain block layout, block size B, input of S bytes, k = S / B, r = S % B:
//   k blocks E(P1) .. E(Pk), then E(F), where F holds the last r input bytes, zeros, and r in its
//   last byte. Always B * (k + 1) bytes.
// Chained layout:
//   C0 = E(seed), the seed made from clock readings; Ci = E(Pi ^ Ci-1); then E(F ^ Ck).
//   Always B * (k + 2) bytes. Decryption takes C0 as it stands as the first chaining value.
// No header, marker or check value: the count byte of F is the only framing.
//
// The stream procedures read their input to its end, a chunk at a time, and find the final block
// by reading one block ahead, so inputs whose size is not known in advance (a pipe, a /proc file)
// work whole. They move the chunks through the cipher in place, in constant memory.
//
// The file procedures open InFile (a regular file, or a descriptor path such as /dev/stdin, see
// TFileInputStream), then prepare OutFile (see TFileOutputStream: a failed run leaves an earlier
// file of that name as it was), run the stream procedure, and put the output in place only when
// the run succeeded and the input did not change while it was read.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/types.h"
#include "procs/exceptions.h"
#include "procs/run_settings.h"
#include "procs/streams.h"

namespace tessaly {

// The progress hook of the procedures called without settings: a plain function, called as a
// TProgressCallback is (see run_settings.h) every ProgressInterval bytes. Empty by default.
// Callers that run on several threads, or want a context, give each run its TRunSettings instead.
using TProgressHandler = void (*)(std::int64_t position, std::int64_t size);
inline TProgressHandler ProgressHandler = nullptr;
inline std::int32_t ProgressInterval = 64;

// The settings of a run whose caller gives none: ProgressHandler and ProgressInterval as they
// stand at the call, every other setting at its default (an existing output is replaced, every
// finished output is kept).
TRunSettings UnitRunSettings();

// Stream procedures. InStream must stand at its start; OutStream is written from where it stands.
// Format failures raise ECipherException "Invalid file format". Of the settings they use the
// progress, the cancel and the cipher threads.
void BlowfishCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                         bool encrypt, const TRunSettings& settings = UnitRunSettings());
void DesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                    bool encrypt, const TRunSettings& settings = UnitRunSettings());
void TripleDesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                          bool encrypt, const TRunSettings& settings = UnitRunSettings());
// key points at keySize bytes (16 for the tool's rows).
void RijndaelCryptStream(TInputStream& inStream, TOutputStream& outStream, const std::uint8_t* key,
                         std::int32_t keySize, bool encrypt,
                         const TRunSettings& settings = UnitRunSettings());

void BlowfishCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const TKeyBytes16& key, bool encrypt,
                            const TRunSettings& settings = UnitRunSettings());
void DesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                       bool encrypt, const TRunSettings& settings = UnitRunSettings());
void TripleDesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                             const TKeyBytes16& key, bool encrypt,
                             const TRunSettings& settings = UnitRunSettings());
void RijndaelCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                            const TRunSettings& settings = UnitRunSettings());

// File procedures. Besides the stream procedures' exceptions they raise EFOpenError,
// EFCreateError (EOutputExists among them), EReadError and EWriteError, whose messages name the
// file, and EOutputDiscarded when the settings' commit check refuses the output. An output
// written as it stands is shown to the settings' written-output check at the end instead. A regular
// input that changes while it is read raises EReadError
//   Cannot read file "<full path>". It changed while it was read
// and nothing is put in place.
void BlowfishCryptFile(const std::string& inFile, const std::string& outFile,
                       const TKeyBytes16& key, bool encrypt,
                       const TRunSettings& settings = UnitRunSettings());
void DesCryptFile(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                  bool encrypt, const TRunSettings& settings = UnitRunSettings());
void TripleDesCryptFile(const std::string& inFile, const std::string& outFile,
                        const TKeyBytes16& key, bool encrypt,
                        const TRunSettings& settings = UnitRunSettings());
void RijndaelCryptFile(const std::string& inFile, const std::string& outFile,
                       const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                       const TRunSettings& settings = UnitRunSettings());

void BlowfishCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const TKeyBytes16& key, bool encrypt,
                          const TRunSettings& settings = UnitRunSettings());
void DesCryptFileCbc(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                     bool encrypt, const TRunSettings& settings = UnitRunSettings());
void TripleDesCryptFileCbc(const std::string& inFile, const std::string& outFile,
                           const TKeyBytes16& key, bool encrypt,
                           const TRunSettings& settings = UnitRunSettings());
void RijndaelCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const std::uint8_t* key, std::int32_t keySize, bool encrypt,
                          const TRunSettings& settings = UnitRunSettings());

// The Blowfish rows' procedures, plain or chained, under the 8-byte mask that a key comes down to
// (cipher/spans.h) rather than under the key: the same files, for a mask found without the
// passphrase. What they raise is as above.
void BlowfishMaskCryptStream(TInputStream& inStream, TOutputStream& outStream, const TBlock8& mask,
                             bool chained, bool encrypt, const TRunSettings& settings);
void BlowfishMaskCryptFile(const std::string& inFile, const std::string& outFile,
                           const TBlock8& mask, bool chained, bool encrypt,
                           const TRunSettings& settings);

}  // namespace tessaly
