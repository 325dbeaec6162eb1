#include "app/run_presenter.h"

#include <QLatin1Char>

#include "procs/exceptions.h"

namespace tessaly {

std::optional<TProgressLabel> ProgressLabel(qint64 position, qint64 size,
                                            std::chrono::milliseconds elapsed) {
    if (size <= 0)
        return std::nullopt;
    const double done = static_cast<double>(position) / static_cast<double>(size);
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    const double bytesPerSecond = seconds > 0 ? static_cast<double>(position) / seconds : 0;
    TProgressLabel label;
    label.steps = static_cast<int>(done * kProgressSteps);
    label.status =
        QStringLiteral("速度：%1 MB/s    剩余时间：").arg(bytesPerSecond / 1e6, 0, 'f', 1);
    if (bytesPerSecond > 0 && seconds >= 0.2) {
        label.status += Duration(
            static_cast<qint64>(static_cast<double>(size - position) / bytesPerSecond + 0.5));
    } else {
        label.status += QStringLiteral("正在估算");
    }
    return label;
}

std::string CompletionMessage(const std::string& inputPath, const std::string& outputPath) {
    return "文件" + QuotedName(inputPath) + "\r" + "已输出为" + "\r" + QuotedName(outputPath);
}

QString Duration(qint64 seconds) {
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QString mmss = QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1:%2").arg(h).arg(mmss.rightJustified(5, QLatin1Char('0')))
                 : mmss;
}

void TRunPresenter::Start() {
    clock_.start();
    progressShown_ = true;
}

std::optional<TProgressLabel> TRunPresenter::Progress(qint64 position, qint64 size) const {
    if (!progressShown_)
        return std::nullopt;
    return ProgressLabel(position, size, std::chrono::milliseconds(clock_.elapsed()));
}

}  // namespace tessaly
