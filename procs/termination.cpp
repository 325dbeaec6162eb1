#include "procs/termination.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tessaly {

namespace {

struct TTemporarySlot {
    std::atomic<bool> inUse{false};  // claimed by an output
    std::atomic<bool> ready{false};  // path is complete and may be removed by the handler
    char path[PATH_MAX];
};

constexpr int kSlots = 8;
TTemporarySlot slots[kSlots];

const char* programName = "tessaly";
std::atomic<TTerminationHook> terminationHook{nullptr};

void WriteText(const char* text) {
    const std::size_t length = std::strlen(text);
    if (write(STDERR_FILENO, text, length) < 0) {
        // Nothing more can be done inside a signal handler.
    }
}

void OnTerminate(int signal) {
    if (const TTerminationHook hook = terminationHook.load())
        hook();
    for (TTemporarySlot& slot : slots) {
        if (slot.ready.load())
            unlink(slot.path);
    }
    const char* what = signal == SIGINT   ? "interrupted"
                       : signal == SIGHUP ? "hangup"
                                          : "terminated";
    WriteText(programName);
    WriteText(": ");
    WriteText(what);
    WriteText("\n");
    _exit(128 + signal);
}

}  // namespace

void InstallTerminationHandlers(const char* program, TTerminationHook hook) {
    programName = program;
    terminationHook.store(hook);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

int RegisterTemporaryFile(const char* path) {
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (slots[i].inUse.compare_exchange_strong(expected, true)) {
            std::strcpy(slots[i].path, path);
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

}  // namespace tessaly
