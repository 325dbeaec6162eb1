#include "procs/termination.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace tessaly {

namespace {

struct TTemporarySlot {
    std::atomic<bool> inUse{false};  // claimed by an output
    std::atomic<bool> ready{false};  // folder and name are complete and may be removed
    int folder = -1;
    char name[NAME_MAX + 1];
};

constexpr int kSlots = 8;
TTemporarySlot slots[kSlots];

const char* programName = "tessaly";
std::atomic<TTerminationHook> terminationHook{nullptr};

// The commit under way: while committing is set, the handler only notes its signal.
std::atomic<bool> committing{false};
std::atomic<int> deferredSignal{0};
sigset_t commitMask;  // the mask of the committing thread before the commit
char writtenPath[PATH_MAX];
std::atomic<bool> written{false};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void WriteText(const char* text) {
    const std::size_t length = std::strlen(text);
    if (write(STDERR_FILENO, text, length) < 0) {
        // Nothing more can be done inside a signal handler.
    }
}

[[noreturn]] void Terminate(int signal) {
    if (const TTerminationHook hook = terminationHook.load())
        hook();
    for (TTemporarySlot& slot : slots) {
        if (slot.ready.load())
            unlinkat(slot.folder, slot.name, 0);
    }
    const char* what = signal == SIGINT   ? "interrupted"
                       : signal == SIGHUP ? "hangup"
                                          : "terminated";
    WriteText(programName);
    WriteText(": ");
    WriteText(what);
    if (written.load()) {
        // The output is in place: the run stopped after it, not before.
        WriteText(" after \"");
        WriteText(writtenPath);
        WriteText("\" was written");
    }
    WriteText("\n");
    _exit(128 + signal);
}

void OnTerminate(int signal) {
    if (committing.load()) {
        deferredSignal.store(signal);
        return;
    }
    Terminate(signal);
}

}  // namespace

void InstallTerminationHandlers(const char* program, TTerminationHook hook) {
    programName = program;
    terminationHook.store(hook);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    // The handler returns only while an output is put in place; the calls it breaks into go on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaddset(&action.sa_mask, signal);
    }
    for (int signal : kSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

int RegisterTemporaryFile(int folder, const char* name) {
    if (std::strlen(name) > NAME_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (slots[i].inUse.compare_exchange_strong(expected, true)) {
            slots[i].folder = folder;
            std::strcpy(slots[i].name, name);
            slots[i].ready.store(true);
            return i;
        }
    }
    return -1;
}

void UnregisterTemporaryFile(int slot) {
    if (slot < 0 || slot >= kSlots)
        return;
    slots[slot].ready.store(false);
    slots[slot].inUse.store(false);
}

void BeginCommit() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kSignals)
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &commitMask);
    committing.store(true);
}

void EndCommit(const char* path) {
    if (path) {
        std::strncpy(writtenPath, path, sizeof writtenPath - 1);
        writtenPath[sizeof writtenPath - 1] = 0;
        written.store(true);
    }
    committing.store(false);
    // A signal that another thread's handler noted is handled here; one that waited on this
    // thread's mask is handled as the mask is restored.
    if (const int signal = deferredSignal.exchange(0))
        Terminate(signal);
    pthread_sigmask(SIG_SETMASK, &commitMask, nullptr);
    // A handler that saw the commit under way just before it ended.
    if (const int signal = deferredSignal.exchange(0))
        Terminate(signal);
}

void ForgetWrittenOutput() {
    written.store(false);
}

std::thread StartThreadWithoutSignals(std::function<void()> work) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        std::thread thread(std::move(work));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

}  // namespace tessaly
