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
#include <functional>
#include <span>
#include <string>

#include "cipher/types.h"
#include "procs/exceptions.h"
#include "procs/streams.h"

namespace tessaly {

// Called with the input's position and size: after each block whose read leaves the position a
// multiple of ProgressInterval, and once more at the end. The position counts the bytes the
// procedure has taken so far, not those read ahead; the size is the input stream's Size() at the
// call (for a file the size it had when opened, for a pipe the bytes read so far). The calls
// for a chunk are made after it is written. Empty by default. An interval below 1 leaves only
// the call at the end.
using TProgressHandler = void (*)(std::int64_t position, std::int64_t size);
inline TProgressHandler ProgressHandler = nullptr;
inline std::int32_t ProgressInterval = 64;

// Whether the file procedures may replace an existing regular file at OutFile. True by default,
// as the window wants; tessaly-cli clears it unless told to replace. When false, an existing file
// is refused with EOutputExists before anything is read, and at commit the output is linked in
// without replacing, so a file that appeared meanwhile is refused the same way and kept.
inline bool ReplaceExistingOutput = true;

// What a commit check is shown of a file procedure's output: whole, synced, not yet in place.
struct TPendingOutput {
    const std::string& path;             // OutFile, as given
    bool replaces;                       // an existing file of that name would be replaced
    std::span<const std::uint8_t> head;  // its first kPendingOutputHeadSize bytes, or all of it
};
inline constexpr std::size_t kPendingOutputHeadSize = 64 * 1024;

// Asked by the file procedures on the calling thread, after the stream procedure and the check
// that the input did not change, before an output file is put in place of its target (outputs
// written as they stand, such as pipes and descriptors, are not shown to it). False discards the
// output, leaves the target as it was and raises EOutputDiscarded. Empty by default: every
// finished output is put in place.
using TCommitCheck = std::function<bool(const TPendingOutput& output)>;
inline thread_local TCommitCheck CommitCheck;

// How Triple DES runs share their cipher work. Auto: when the process may run on two CPUs or
// more and the Triple DES kernel in use is below AVX-512 (see SpanProvider), a second thread,
// kept for the run, transforms half of every chunk of 32 KiB or more in plain mode and in
// chained decryption (chained encryption is serial). One and Two force either way, Two splitting
// every transform of two blocks or more; they are for tests and measurements. The output is the
// same in every case.
enum class TCipherThreads { Auto, One, Two };
inline TCipherThreads CipherThreads = TCipherThreads::Auto;

// Stream procedures. InStream must stand at its start; OutStream is written from where it stands.
// Format failures raise ECipherException "Invalid file format".
void BlowfishCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                         bool encrypt);
void DesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                    bool encrypt);
void TripleDesCryptStream(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes16& key,
                          bool encrypt);
// key points at keySize bytes (16 for the tool's rows).
void RijndaelCryptStream(TInputStream& inStream, TOutputStream& outStream, const std::uint8_t* key,
                         std::int32_t keySize, bool encrypt);

void BlowfishCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const TKeyBytes16& key, bool encrypt);
void DesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream, const TKeyBytes8& key,
                       bool encrypt);
void TripleDesCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                             const TKeyBytes16& key, bool encrypt);
void RijndaelCryptStreamCbc(TInputStream& inStream, TOutputStream& outStream,
                            const std::uint8_t* key, std::int32_t keySize, bool encrypt);

// File procedures. Besides the stream procedures' exceptions they raise EFOpenError,
// EFCreateError (EOutputExists among them), EReadError and EWriteError, whose messages name the
// file, and EOutputDiscarded when the commit check refuses the output. A regular input that changes
// while it is read raises EReadError
//   Cannot read file "<full path>". It changed while it was read
// and nothing is put in place.
void BlowfishCryptFile(const std::string& inFile, const std::string& outFile,
                       const TKeyBytes16& key, bool encrypt);
void DesCryptFile(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                  bool encrypt);
void TripleDesCryptFile(const std::string& inFile, const std::string& outFile,
                        const TKeyBytes16& key, bool encrypt);
void RijndaelCryptFile(const std::string& inFile, const std::string& outFile,
                       const std::uint8_t* key, std::int32_t keySize, bool encrypt);

void BlowfishCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const TKeyBytes16& key, bool encrypt);
void DesCryptFileCbc(const std::string& inFile, const std::string& outFile, const TKeyBytes8& key,
                     bool encrypt);
void TripleDesCryptFileCbc(const std::string& inFile, const std::string& outFile,
                           const TKeyBytes16& key, bool encrypt);
void RijndaelCryptFileCbc(const std::string& inFile, const std::string& outFile,
                          const std::uint8_t* key, std::int32_t keySize, bool encrypt);

}  // namespace tessaly
