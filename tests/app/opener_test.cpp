// Opening the maker's site through a child process: a fake xdg-open on PATH logs the address it
// was given and exits 0, exits 3, or never exits. A quick non-zero exit is the desktop's failure,
// which the window reports; an opener still running after the grace is a success and is left
// running; nothing the opener prints reaches the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>

#include "app/ExFile1.h"
#include "app/dx_button.h"
#include "app/web_links.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

// A folder with a fake xdg-open, put first on PATH while the object lives. "never" replaces
// itself with a long sleep, whose process id it leaves in the folder.
class TFakeOpener {
public:
    explicit TFakeOpener(const QString& ending) : oldPath_(qgetenv("PATH")) {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\n' \"$*\" >>'%1/log'\n"
                                   "echo 'opener chatter on stdout'\n"
                                   "echo 'opener chatter on stderr' >&2\n"
                                   "echo $$ >'%1/pid'\n")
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
        if (const pid_t pid = Pid(); pid > 0)
            kill(pid, SIGTERM);
    }

    QStringList Log() const {
        QFile file(dir_.filePath(QStringLiteral("log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    pid_t Pid() const {
        QFile file(dir_.filePath(QStringLiteral("pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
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
};

void TestOpener::outcomes_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("waitsTheGrace");

    QTest::newRow("exits 0") << "exit 0" << true << false;
    QTest::newRow("exits 3") << "exit 3" << false << false;
    QTest::newRow("never exits") << "exec sleep 600" << true << true;
}

void TestOpener::outcomes() {
    QFETCH(QString, ending);
    QFETCH(bool, opened);
    QFETCH(bool, waitsTheGrace);

    TFakeOpener opener(ending);
    QElapsedTimer clock;
    clock.start();
    bool result = false;
    QByteArray printed;
    {
        TCapturedOutput output;
        result = OpenInDefaultBrowser(kHome);
        printed = output.Text();
    }
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(result, opened);
    QCOMPARE(opener.Log(), QStringList{QString::fromLatin1(HomePageUrl)});
    QCOMPARE(printed, QByteArray());
    if (waitsTheGrace) {
        QVERIFY2(elapsed >= kUrlOpenerGraceMs - 100, qPrintable(QString::number(elapsed)));
        QVERIFY(opener.Pid() > 0);
        QCOMPARE(kill(opener.Pid(), 0), 0);  // left running, not killed
    } else {
        QVERIFY2(elapsed < kUrlOpenerGraceMs, qPrintable(QString::number(elapsed)));
    }
}

void TestOpener::missingOpenerFails() {
    QVERIFY(!RunUrlOpener(QStringList{QStringLiteral("/nonexistent/opener")}, kHome, 2000));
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
                                  << QStringLiteral("Parlow软件网址：www.parlow.example");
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

    QCOMPARE(messages.shown.size(), std::size_t(1));
    QVERIFY(messages.shown[0].text.startsWith(QStringLiteral("浏览器无法定位。")));
    QVERIFY(visibleDuringMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kPatienceMs);
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestOpener)
#include "opener_test.moc"
