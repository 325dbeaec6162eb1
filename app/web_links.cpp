#include "app/web_links.h"

#include <utility>

namespace tessaly {
namespace {

// Run by /bin/sh with the opener and its arguments. It starts the opener in the background and
// exits with its status. Killing the shell leaves the opener running as an orphan, so nothing
// kills it and no zombie stays behind.
constexpr char kOpenerScript[] = R"("$@" </dev/null >/dev/null 2>&1 &
wait $!)";

}  // namespace

TUrlOpening::TUrlOpening(const QStringList& command, const QUrl& url, QObject* parent)
    : QObject(parent) {
    shell_.setProgram(QStringLiteral("/bin/sh"));
    shell_.setArguments(QStringList{QStringLiteral("-c"), QString::fromLatin1(kOpenerScript),
                                    QStringLiteral("sh")} +
                        command + QStringList{url.toString(QUrl::FullyEncoded)});
    shell_.setStandardInputFile(QProcess::nullDevice());
    shell_.setStandardOutputFile(QProcess::nullDevice());
    shell_.setStandardErrorFile(QProcess::nullDevice());
    connect(&shell_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        End(status == QProcess::NormalExit && code == 0);
    });
    connect(&shell_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            End(false);
    });
    shell_.start();
}

TUrlOpening::~TUrlOpening() {
    shell_.disconnect(this);
    if (shell_.state() != QProcess::NotRunning) {
        // Only the shell: the opener it started goes on alone.
        shell_.kill();
        shell_.waitForFinished();
    }
}

void TUrlOpening::End(bool opened) {
    if (std::exchange(ended_, true))
        return;
    // Queued: a start that fails at once reports after the caller has connected.
    QMetaObject::invokeMethod(
        this, [this, opened] { emit ended(opened); }, Qt::QueuedConnection);
}

QStringList DesktopOpenerCommand() {
    return QStringList{QStringLiteral("xdg-open")};
}

QDate LocalToday() {
    return QDate::currentDate();
}

}  // namespace tessaly
