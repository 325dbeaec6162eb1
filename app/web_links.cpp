#include "app/web_links.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace tessaly {
namespace {

// Run by /bin/sh with the grace in tenths of a second, then the opener and its arguments. It
// starts the opener in the background, waits for it at most the grace, and exits with its status,
// or with 0 when it is still running; the opener then goes on as an orphan, so nothing kills it
// and no zombie stays behind.
constexpr char kOpenerScript[] = R"(tenths=$1
shift
"$@" </dev/null >/dev/null 2>&1 &
opener=$!
while kill -0 "$opener" 2>/dev/null; do
    [ "$tenths" -le 0 ] && exit 0
    sleep 0.1
    tenths=$((tenths - 1))
done
wait "$opener")";

}  // namespace

bool RunUrlOpener(const QStringList& command, const QUrl& url, int graceMs) {
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(QStringList{QStringLiteral("-c"), QString::fromLatin1(kOpenerScript),
                                   QStringLiteral("sh"), QString::number(graceMs / 100)} +
                       command + QStringList{url.toString(QUrl::FullyEncoded)});
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());

    QEventLoop loop;
    QObject::connect(&shell, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&shell, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(graceMs + 3000, &loop, &QEventLoop::quit);  // in case the shell hangs
    shell.start();
    if (shell.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (shell.state() != QProcess::NotRunning)
        return true;  // the shell itself hangs; the opener started, so count it as handed over
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0 &&
           shell.error() != QProcess::FailedToStart;
}

bool OpenInDefaultBrowser(const QUrl& url) {
    return RunUrlOpener(QStringList{QStringLiteral("xdg-open")}, url, kUrlOpenerGraceMs);
}

QDate LocalToday() {
    return QDate::currentDate();
}

}  // namespace tessaly
