// What a program does when it is told to stop (SIGINT, SIGTERM, SIGHUP) in the middle of a run:
// remove the named temporary file of any output under way, let the program put its terminal
// back, say so in one line and exit with 128 + the signal's number.
//
// While an output is put in place (the link or rename of its file and the sync of its folder),
// a signal waits until the step is over, so that the handler sees either nothing written or the
// output in place. From then on, until the next output begins, the line says so:
// "<program>: terminated after "<output>" was written".
#pragma once

#include <functional>
#include <thread>

namespace tessaly {

// Called first by the handler. It runs inside a signal handler, so it may only use
// async-signal-safe calls (write, tcsetattr and the like).
using TTerminationHook = void (*)();

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal that the parent set to be
// ignored stays ignored, as nohup expects), and ignores SIGPIPE so that a closed pipe shows as a
// write error. The one-line message reads "<program>: interrupted", "...: terminated" or
// "...: hangup" on standard error. program must outlive the process.
void InstallTerminationHandlers(const char* program, TTerminationHook hook = nullptr);

// The named temporary files of the outputs under way, which the handler removes: a name in the
// folder that the descriptor folder (O_PATH is enough) stands for, which the output keeps open
// while the name is registered. An output registers a name before the call that may create it
// and unregisters it once it has renamed or removed it, or once the call failed (a handler that
// runs in between finds no file of that name, which does no harm). A few may be registered at
// once (one per thread that runs a file procedure); Register returns a slot number for
// Unregister, or -1 when every slot is taken (the file is then not removed by a signal). The
// name is copied; names longer than NAME_MAX are not registered.
int RegisterTemporaryFile(int folder, const char* name);
void UnregisterTemporaryFile(int slot);

// Brackets the steps that put an output in place. Between the two, the handler only notes a
// signal (on this thread the signals are blocked); EndCommit then runs the handler for it. A
// written path (the output as the user named it) tells the handler that the output is in place;
// it stays noted until ForgetWrittenOutput. The path is copied; a longer one than PATH_MAX is
// cut. Commits do not nest.
void BeginCommit();
void EndCommit(const char* writtenPath);
void ForgetWrittenOutput();

// Starts a thread that runs work with every signal blocked, so that the handlers above run on
// the threads that were there before (a helper of a run must not take them).
std::thread StartThreadWithoutSignals(std::function<void()> work);

}  // namespace tessaly
