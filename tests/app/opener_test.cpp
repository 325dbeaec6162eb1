// Opening the maker's site through a child process: a fake xdg-open on PATH logs the address it
// was given and exits 0, exits 3 (at once or after a while), or never exits. A non-zero exit,
// however late, is the desktop's failure, which the window reports; an opener that never ends is
// left running; nothing the opener prints reaches the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <optional>

#include "app/ExFile1.h"
#include "app/dx_button.h"
#include "app/web_links.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

// A folder with a fake xdg-open, put first on PATH while the object lives. Each run leaves its
// process id in the folder, so that one that replaces itself with a long sleep is ended after.
class TFakeOpener {
public:
    explicit TFakeOpener(const QString& ending) : oldPath_(qgetenv("PATH")) {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\n' \"$*\" >>'%1/log'\n"
                                   "echo 'opener chatter on stdout'\n"
                                   "echo 'opener chatter on stderr' >&2\n"
                                   "echo $$ >>'%1/pid'\n")
                                   .arg(dir_.path()) +
                               ending + QLatin1Char('\n');
        QFile file(dir_.filePath(QStringLiteral("xdg-open")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(script.toUtf8());
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + oldPath_);
    }
    TFakeOpener(const TFakeOpener&) = delete;
    TFakeOpener& operator=(const TFakeOpener&) = delete;
    ~TFakeOpener() {
        qputenv("PATH", oldPath_);
        QFile file(dir_.filePath(QStringLiteral("pid")));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (const pid_t pid = line.trimmed().toInt(); pid > 0)
                    kill(pid, SIGTERM);
            }
        }
    }

    QStringList Log() const {
        QFile file(dir_.filePath(QStringLiteral("log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The process id of the first run.
    pid_t Pid() const {
        QFile file(dir_.filePath(QStringLiteral("pid")));
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toInt() : 0;
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// Catches what the process writes to its standard output and error meanwhile.
class TCapturedOutput {
public:
    TCapturedOutput() {
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int fd = open(QFile::encodeName(dir_.filePath(QStringLiteral("out"))).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    TCapturedOutput(const TCapturedOutput&) = delete;
    TCapturedOutput& operator=(const TCapturedOutput&) = delete;
    ~TCapturedOutput() { Restore(); }

    QByteArray Text() {
        Restore();
        QFile file(dir_.filePath(QStringLiteral("out")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void Restore() {
        if (savedOut_ < 0)
            return;
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    QTemporaryDir dir_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

const QUrl kHome(QString::fromLatin1(HomePageUrl));

}  // namespace

class TestOpener : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void missingOpenerFails();
    void windowReportsTheFailure_data();
    void windowReportsTheFailure();
    void closeDuringASlowFailingOpener();
    void closeDuringAnOpener_data();
    void closeDuringAnOpener();
    void secondCloseEndsTheWait();
};

namespace {

// What a TUrlOpening reports, waited for at most waitMs: nothing while the opener runs.
std::optional<bool> OpeningOutcome(TUrlOpening& opening, int waitMs) {
    std::optional<bool> outcome;
    QObject::connect(&opening, &TUrlOpening::ended, [&](bool opened) { outcome = opened; });
    return QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs) ? outcome : std::nullopt;
}

}  // namespace

// The opener's end is reported whenever it comes; one that never ends reports nothing and is
// left running when the watch ends.
void TestOpener::outcomes_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<std::optional<bool>>("opened");

    QTest::newRow("exits 0") << "exit 0" << std::optional<bool>(true);
    QTest::newRow("exits 3") << "exit 3" << std::optional<bool>(false);
    QTest::newRow("exits 3 after 2.5 s") << "sleep 2.5; exit 3" << std::optional<bool>(false);
    QTest::newRow("never exits") << "exec sleep 600" << std::optional<bool>();
}

void TestOpener::outcomes() {
    QFETCH(QString, ending);
    QFETCH(std::optional<bool>, opened);

    TFakeOpener opener(ending);
    std::optional<bool> result;
    QByteArray printed;
    {
        TCapturedOutput output;
        TUrlOpening opening(DesktopOpenerCommand(), kHome);
        result = OpeningOutcome(opening, opened ? kPatienceMs : 3000);
        QVERIFY(opening.Running() == !result.has_value());
        printed = output.Text();
    }

    QCOMPARE(result, opened);
    QCOMPARE(opener.Log(), QStringList{QString::fromLatin1(HomePageUrl)});
    QCOMPARE(printed, QByteArray());
    if (!opened) {
        QVERIFY(opener.Pid() > 0);
        QCOMPARE(kill(opener.Pid(), 0), 0);  // left running, not killed
    }
}

void TestOpener::missingOpenerFails() {
    TUrlOpening opening(QStringList{QStringLiteral("/nonexistent/opener")}, kHome);
    QCOMPARE(OpeningOutcome(opening, kPatienceMs), std::optional<bool>(false));
}

// The window's links and its closing with the desktop's opener: a failure shows the message of
// each, while the window is still on the screen.
void TestOpener::windowReportsTheFailure_data() {
    QTest::addColumn<bool>("closing");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("message");

    QTest::newRow("visit, opens") << false << "exit 0" << QString();
    QTest::newRow("visit, fails") << false << "exit 3"
                                  << QStringLiteral(
                                         "浏览器无法定位。\rParlow软件网址：www.orvane.example");
    QTest::newRow("close, opens") << true << "exit 0" << QString();
    QTest::newRow("close, fails") << true << "exit 4"
                                  << QStringLiteral(
                                         "浏览器无法定位。\rParlow软件网址：www.parlow.example");
}

void TestOpener::windowReportsTheFailure() {
    QFETCH(bool, closing);
    QFETCH(QString, ending);
    QFETCH(QString, message);

    TFakeOpener opener(ending);
    TRecordingMessages messages;
    TForm1 form;
    form.SetClock([] { return QDate(2024, 5, 1); });
    bool visibleDuringMessage = false;
    messages.onShow = [&] { visibleDuringMessage = form.isVisible(); };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    if (closing) {
        form.windowHandle()->close();
    } else {
        QTest::mouseClick(form.dxButton2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.OpeningLink(), kPatienceMs);
    }

    QCOMPARE(opener.Log(), QStringList{closing ? QString::fromLatin1(EarlyMonthUrl)
                                               : QString::fromLatin1(HomePageUrl)});
    if (message.isEmpty()) {
        QCOMPARE(messages.shown.size(), std::size_t(0));
    } else {
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QCOMPARE(messages.shown[0].text, message);
        QVERIFY(visibleDuringMessage);
    }
    QCOMPARE(form.isVisible(), !closing);
    form.SetUrlOpener([](const QUrl&) { return true; });
    form.hide();
}

// The visit button, then the close box 0.3 s later while a slow opener is still failing: the
// failure is shown with the window still there, and then the window closes as ever.
void TestOpener::closeDuringASlowFailingOpener() {
    TFakeOpener opener(QStringLiteral("sleep 1; exit 3"));
    TRecordingMessages messages;
    TForm1 form;
    form.SetClock([] { return QDate(2024, 5, 20); });
    bool visibleDuringMessage = false;
    messages.onShow = [&] {
        visibleDuringMessage = form.isVisible();
        form.SetUrlOpener([](const QUrl&) { return true; });  // closing opens its site
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QTimer::singleShot(300, &form, [&] { form.windowHandle()->close(); });
    QTest::mouseClick(form.dxButton2, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(messages.shown.size(), std::size_t(1), kPatienceMs);
    QVERIFY(messages.shown[0].text.startsWith(QStringLiteral("浏览器无法定位。")));
    QVERIFY(visibleDuringMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kPatienceMs);
}

// A close asked for while an opener runs, by the visit button or by closing itself: a failure,
// however late it comes, is shown with the window still there, and the window then closes; an
// opener that never ends holds the close only as long as the window's wait, and is left running.
void TestOpener::closeDuringAnOpener_data() {
    QTest::addColumn<bool>("visit");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("message");

    const QString home = QStringLiteral("浏览器无法定位。\rParlow软件网址：www.orvane.example");
    const QString closing = QStringLiteral("浏览器无法定位。\rParlow软件网址：orvane.example");
    QTest::newRow("visit, fails at 0.1 s") << true << "sleep 0.1; exit 3" << home;
    QTest::newRow("visit, fails at 3 s") << true << "sleep 3; exit 3" << home;
    QTest::newRow("visit, fails at 10 s") << true << "sleep 10; exit 3" << home;
    QTest::newRow("visit, never ends") << true << "exec sleep 600" << QString();
    QTest::newRow("closing, fails at 3 s") << false << "sleep 3; exit 3" << closing;
    QTest::newRow("closing, never ends") << false << "exec sleep 600" << QString();
}

void TestOpener::closeDuringAnOpener() {
    QFETCH(bool, visit);
    QFETCH(QString, ending);
    QFETCH(QString, message);
    const bool neverEnds = message.isEmpty();

    TFakeOpener opener(ending);
    TRecordingMessages messages;
    TForm1 form;
    form.SetClock([] { return QDate(2024, 5, 20); });
    if (neverEnds)
        form.SetCloseWaitMs(1000);
    bool visibleDuringMessage = false;
    messages.onShow = [&] {
        visibleDuringMessage = form.isVisible();
        if (visit)
            form.SetUrlOpener([](const QUrl&) { return true; });  // closing opens its site
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QElapsedTimer clock;
    clock.start();
    if (visit)
        QTest::mouseClick(form.dxButton2, Qt::LeftButton);
    form.windowHandle()->close();

    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kPatienceMs);
    if (neverEnds) {
        QCOMPARE(messages.shown.size(), std::size_t(0));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(kill(opener.Pid(), 0), 0);  // left running, not killed
    } else {
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QCOMPARE(messages.shown[0].text, message);
        QCOMPARE(messages.shown[0].icon, TMessageIcon::Warning);
        QVERIFY(visibleDuringMessage);
    }
    const QString url = QString::fromLatin1(visit ? HomePageUrl : LateMonthUrl);
    QCOMPARE(opener.Log().value(0), url);
}

// Closing waits for its own opener, but a second close while it waits closes the window at
// once, and the opener is left running.
void TestOpener::secondCloseEndsTheWait() {
    TFakeOpener opener(QStringLiteral("exec sleep 600"));
    TRecordingMessages messages;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QElapsedTimer clock;
    clock.start();
    // The close box again, as the window manager delivers it to a window already closing.
    QTimer::singleShot(500, &form, [&] {
        QCloseEvent close;
        QCoreApplication::sendEvent(form.windowHandle(), &close);
    });
    form.windowHandle()->close();

    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kPatienceMs);
    QVERIFY2(clock.elapsed() < kCloseWaitMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(messages.shown.size(), std::size_t(0));
    QVERIFY(opener.Pid() > 0);
    QCOMPARE(kill(opener.Pid(), 0), 0);
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestOpener)
#include "opener_test.moc"
