// tessaly-cli's exit codes, for every command. A signal that stops a run exits with 128 + its
// number (procs/termination.h).
#pragma once

namespace tessaly::cli {

inline constexpr int kExitDone = 0;
// Failed: also when any file of a batch failed, or standard output could not be written.
inline constexpr int kExitFailure = 1;
// The command line was refused before anything was read.
inline constexpr int kExitUsage = 2;
// Every file was written, but some of what a damaged input held was lost (decrypt --salvage).
inline constexpr int kExitPartial = 3;

}  // namespace tessaly::cli
