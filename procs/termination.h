// What a program does when it is told to stop (SIGINT, SIGTERM, SIGHUP) in the middle of a run:
// remove the named temporary file of any output under way, let the program put its terminal
// back, say so in one line and exit with 128 + the signal's number.
#pragma once

namespace tessaly {

// Called first by the handler. It runs inside a signal handler, so it may only use
// async-signal-safe calls (write, tcsetattr and the like).
using TTerminationHook = void (*)();

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal that the parent set to be
// ignored stays ignored, as nohup expects), and ignores SIGPIPE so that a closed pipe shows as a
// write error. The one-line message reads "<program>: interrupted", "...: terminated" or
// "...: hangup" on standard error. program must outlive the process.
void InstallTerminationHandlers(const char* program, TTerminationHook hook = nullptr);

// The named temporary files of the outputs under way, which the handler removes. An output
// registers its file once it exists and unregisters it once it has renamed or removed it (a
// handler that runs in between finds no file of that name, which does no harm). A few may
// be registered at once (one per thread that runs a file procedure); Register returns a slot
// number for Unregister, or -1 when every slot is taken (the file is then not removed by a
// signal). The path is copied; paths longer than PATH_MAX are not registered.
int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

}  // namespace tessaly
