// tessaly-cli's progress bar: one line on a terminal's standard error over the bytes of all the
// inputs of a run and, for several files, how many of them are done, with the time left;
// cleared for every message and at the end.
#pragma once

#include <chrono>
#include <cstdint>

#include "procs/run_settings.h"

namespace tessaly::cli {

// How often the runs report to the bar: every MiB of input. The bar itself redraws at most 10
// times a second.
inline constexpr std::int32_t kBarInterval = 1 << 20;

class TProgressBar {
public:
    TProgressBar() = default;
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;
    ~TProgressBar();

    // Takes a line for a bar over total bytes of input in files files when shown (standard error
    // is a terminal and the run is not quiet); returns what the runs report their progress to,
    // empty when the bar is not shown.
    TProgressCallback Start(std::int64_t total, std::int64_t files, bool shown);
    // Starts the bar's clock again, after a wait that is no part of the work (an scrypt key).
    void RestartClock() { start_ = std::chrono::steady_clock::now(); }
    // Moves the bar's base past a finished file of size bytes.
    void FileDone(std::int64_t size) {
        done_ += size;
        ++filesDone_;
    }
    // Clears the line for good.
    void End();

private:
    void Draw(std::int64_t filePosition, std::int64_t fileSize);

    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    bool running_ = false;
    std::int64_t done_ = 0;  // the bytes of the files done
    std::int64_t total_ = 0;
    std::int64_t files_ = 0;      // the files of the run
    std::int64_t filesDone_ = 0;  // the files done
};

// Clears the line of whichever bar stands on the terminal, for a message; the bar draws itself
// again at its next report.
void ClearProgressLine();

// The same, inside the handler of SIGINT, SIGTERM and SIGHUP: async-signal-safe.
void ClearProgressLineOnSignal();

}  // namespace tessaly::cli
