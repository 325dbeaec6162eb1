// What the progress dialog shows of a run, worked out without any widget: the bar's value and
// the line of speed and time left under the file's name.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>
#include <string>

namespace tessaly {

// The progress dialog's bar counts tenths of a per cent.
inline constexpr int kProgressSteps = 1000;

struct TProgressLabel {
    int steps = 0;  // of kProgressSteps
    QString
        status;  // "速度：x MB/s    剩余时间：m:ss", the time "正在估算" while too early to tell
};

// The bar and the status line after position of size bytes in elapsed time; nothing when size
// is not positive, which gives no measure of the run.
std::optional<TProgressLabel> ProgressLabel(qint64 position, qint64 size,
                                            std::chrono::milliseconds elapsed);

// "文件" input "\r" "已输出为" "\r" output: the message shown after a run that raised nothing. The
// paths are quoted as QuotedName does, so that a control character in a name cannot break the
// message across lines.
std::string CompletionMessage(const std::string& inputPath, const std::string& outputPath);

// "m:ss", or "h:mm:ss" from an hour on.
QString Duration(qint64 seconds);

// One run as the window presents it: how long it has gone on, and whether it still shows its
// progress.
class TRunPresenter {
public:
    // A run begins: its clock starts and its progress shows.
    void Start();
    // The run asks about its output: no progress is shown any more.
    void StopProgress() { progressShown_ = false; }
    // What the dialog shows for a progress report of the run, or nothing.
    std::optional<TProgressLabel> Progress(qint64 position, qint64 size) const;

private:
    QElapsedTimer clock_;
    bool progressShown_ = false;
};

}  // namespace tessaly
