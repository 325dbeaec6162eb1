#include "cli/progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/i18n.h"

namespace tessaly::cli {

namespace {

// The bar that stands on the terminal, if any; and whether its line holds a drawing, for the
// signal handler.
TProgressBar* drawnBar = nullptr;
volatile sig_atomic_t lineShown = 0;

}  // namespace

TProgressBar::~TProgressBar() {
    End();
}

TProgressCallback TProgressBar::Start(std::int64_t total, std::int64_t files, bool shown) {
    done_ = 0;
    total_ = total;
    files_ = files;
    filesDone_ = 0;
    drawn_ = false;
    start_ = std::chrono::steady_clock::now();
    running_ = shown;
    if (!shown)
        return {};
    return [this](std::int64_t position, std::int64_t size) { Draw(position, size); };
}

void TProgressBar::Draw(std::int64_t filePosition, std::int64_t fileSize) {
    using namespace std::chrono;
    if (!running_)
        return;
    const std::int64_t position = done_ + filePosition;
    const std::int64_t size = std::max(total_, done_ + fileSize);
    const auto now = steady_clock::now();
    if (drawn_ && lineShown && now - lastDraw_ < milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    drawnBar = this;
    lineShown = 1;
    const double seconds = duration<double>(now - start_).count();
    const double fraction =
        size > 0 ? std::min(1.0, static_cast<double>(position) / static_cast<double>(size)) : 1;
    const double rate = seconds > 0 ? static_cast<double>(position) / seconds : 0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r[%s] %3d%%  %8.1f MB/s", bar.c_str(), static_cast<int>(fraction * 100),
                 rate / 1e6);
    if (files_ > 1) {
        std::fprintf(stderr, Tr("  %lld/%lld files"), static_cast<long long>(filesDone_),
                     static_cast<long long>(files_));
    }
    if (rate > 0 && position < size) {
        std::fprintf(stderr, Tr("  %5.0f s left"), static_cast<double>(size - position) / rate);
    }
    std::fputs("\033[K", stderr);  // the rest of a longer line drawn before
    std::fflush(stderr);
}

void TProgressBar::End() {
    if (drawnBar == this)
        ClearProgressLine();
    if (drawnBar == this)
        drawnBar = nullptr;
    running_ = false;
}

void ClearProgressLine() {
    if (lineShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        lineShown = 0;
    }
}

void ClearProgressLineOnSignal() {
    if (lineShown) {
        static constexpr char kClearLine[] = "\r\033[K";
        if (write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1) < 0) {
            // Nothing more to do about a terminal that is gone.
        }
    }
}

}  // namespace tessaly::cli
