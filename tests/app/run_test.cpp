// Runs on the worker thread: the command is run off the window's thread, the
// window stays live and takes no input meanwhile, the progress dialog appears only for a long
// run, and a cancel or a close stops the run with the earlier output kept and no temporary file.
#include <signal.h>
#include <sys/prctl.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "app/ExFile1.h"
#include "app/background_run.h"
#include "app/dx_button.h"
#include "app/marquee_status.h"
#include "procs/crypt_procs.h"
#include "procs/encryption_command.h"
#include "procs/exceptions.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

constexpr qint64 kMiB = 1 << 20;

// Holds the worker inside its progress call from the given call on, until released or until the
// run is asked to stop.
struct THold {
    std::atomic<int> from{1 << 30};
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
};
THold hold;

void HoldingProbe(const TBackgroundRun& run, std::int64_t, std::int64_t) {
    if (++hold.calls < hold.from)
        return;
    while (!hold.released && !run.CancelAsked())
        QThread::msleep(1);
}

// Installs the probe for one test, holding from the given progress call on.
class THeldRuns {
public:
    explicit THeldRuns(int from) {
        hold.from = from;
        hold.calls = 0;
        hold.released = false;
        TBackgroundRun::SetProgressProbe(&HoldingProbe);
    }
    THeldRuns(const THeldRuns&) = delete;
    THeldRuns& operator=(const THeldRuns&) = delete;
    ~THeldRuns() {
        hold.released = true;
        TBackgroundRun::SetProgressProbe(nullptr);
    }
    void Release() { hold.released = true; }
};

// The command's run over one file, as a job for the worker, recording the threads it runs on and
// whether it went through.
class TCommandJob {
public:
    TCommandJob(TEncryptionCommand& command, int row, std::string in, std::string out,
                bool encrypt = true)
        : command_(command),
          row_(row),
          in_(std::move(in)),
          out_(std::move(out)),
          encrypt_(encrypt) {}

    TBackgroundRun::TJob Job() {
        return [this](const TRunSettings& settings) {
            {
                const std::lock_guard lock(mutex_);
                threads.insert(QThread::currentThread());
            }
            command_.Run({row_, in_, out_, TSecretBytes("pw", 2), encrypt_}, settings);
            completed = true;
        };
    }

    std::set<QThread*> threads;
    std::atomic<bool> completed{false};

private:
    std::mutex mutex_;
    TEncryptionCommand& command_;
    int row_;
    std::string in_, out_;
    bool encrypt_;
};

// A window filled in for a run of the default row over dir/in.bin to dir/out.enc.
void FillForm(TForm1& form, const QTemporaryDir& dir) {
    form.edtInFile->setText(dir.filePath(QStringLiteral("in.bin")));
    form.edtOutFile->setText(dir.filePath(QStringLiteral("out.enc")));
    form.edtPassphrase->setText(QStringLiteral("口令"));
}

// Counts the times a widget is shown.
class TShowCounter : public QObject {
public:
    explicit TShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

// Whether the process has a handler for the signal, as its SigCgt line in /proc tells.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

}  // namespace

class TestRun : public QObject {
    Q_OBJECT

private slots:
    void workerRunsTheCommand();
    void workerReportsFailure();
    void twoRunsAtOnce();
    void cancelStopsTheRun_data();
    void cancelStopsTheRun();
    void windowStaysLiveDuringRun();
    void shortRunShowsNoDialog();
    void cancelFromTheDialog_data();
    void cancelFromTheDialog();
    void closeDuringRun();
    void processIsProtected();
    void terminationEndsTheWindow_data();
    void terminationEndsTheWindow();
};

// The command runs on the worker; progress and the end arrive on this thread; the
// keys are wiped afterwards.
void TestRun::workerRunsTheCommand() {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.enc"));
    WriteFile(in, QByteArray(4 * kMiB + 3, 'x'));

    TEncryptionCommand command;
    TCommandJob job(command, 4, in.toStdString(), out.toStdString());
    TBackgroundRun run(job.Job());
    QSignalSpy progressed(&run, &TBackgroundRun::progressed);
    QList<QThread*> progressThreads;
    connect(&run, &TBackgroundRun::progressed, this,
            [&] { progressThreads << QThread::currentThread(); });
    QSignalSpy finished(&run, &TBackgroundRun::finished);
    run.Start();
    QVERIFY(finished.wait(kPatienceMs));

    QCOMPARE(run.Outcome(), TBackgroundRun::TOutcome::Completed);
    QVERIFY(!job.threads.empty());
    QVERIFY(!job.threads.contains(QThread::currentThread()));
    QVERIFY(job.completed);
    // After each MiB of input, and once at the end.
    QCOMPARE(progressed.size(), 5);
    QCOMPARE(progressed.last().at(0).toLongLong(), 4 * kMiB + 3);
    QCOMPARE(progressThreads, QList<QThread*>(5, QThread::currentThread()));
    QCOMPARE(QFileInfo(out).size(), 4 * kMiB + 8);
    QVERIFY(command.Key16() == TKeyBytes16{});
}

void TestRun::workerReportsFailure() {
    QTemporaryDir dir;
    TEncryptionCommand command;
    TCommandJob job(command, 4, dir.filePath(QStringLiteral("missing")).toStdString(),
                    dir.filePath(QStringLiteral("out")).toStdString());
    TBackgroundRun run(job.Job());
    QSignalSpy finished(&run, &TBackgroundRun::finished);
    run.Start();
    QVERIFY(finished.wait(kPatienceMs));

    QCOMPARE(run.Outcome(), TBackgroundRun::TOutcome::Failed);
    QVERIFY_THROWS_EXCEPTION(EFOpenError, run.RethrowFailure());
    QVERIFY(!job.completed);
    QCOMPARE(Entries(dir), QStringList());
}

// Two runs at once, one held and cancelled: each hears only its own worker's progress, and the
// cancel of one leaves the other going.
void TestRun::twoRunsAtOnce() {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    WriteFile(in, QByteArray(3 * kMiB, 'x'));
    THeldRuns held(1);

    TEncryptionCommand heldCommand, freeCommand;
    TCommandJob heldJob(heldCommand, 4, in.toStdString(),
                        dir.filePath(QStringLiteral("held")).toStdString());
    TCommandJob freeJob(freeCommand, 4, in.toStdString(),
                        dir.filePath(QStringLiteral("free")).toStdString());
    TBackgroundRun heldRun(heldJob.Job()), freeRun(freeJob.Job());
    QSignalSpy heldProgress(&heldRun, &TBackgroundRun::progressed);
    QSignalSpy freeProgress(&freeRun, &TBackgroundRun::progressed);
    QSignalSpy heldEnd(&heldRun, &TBackgroundRun::finished);
    QSignalSpy freeEnd(&freeRun, &TBackgroundRun::finished);
    heldRun.Start();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, heldRun.Start());
    QTRY_VERIFY_WITH_TIMEOUT(hold.calls >= 1, kPatienceMs);
    hold.from = 1 << 30;  // the next run's calls pass
    freeRun.Start();
    QVERIFY(freeEnd.wait(kPatienceMs));
    QCOMPARE(freeRun.Outcome(), TBackgroundRun::TOutcome::Completed);
    QCOMPARE(freeProgress.size(), 4);  // after each MiB, and at the end
    QCOMPARE(heldRun.Outcome(), TBackgroundRun::TOutcome::Running);
    heldRun.Cancel();
    QVERIFY(heldEnd.wait(kPatienceMs));
    QCOMPARE(heldRun.Outcome(), TBackgroundRun::TOutcome::Cancelled);
    QCOMPARE(heldProgress.size(), 0);
    QCOMPARE(Entries(dir), (QStringList{QStringLiteral("free"), QStringLiteral("in.bin")}));
}

// A cancel stops the run at its next progress call, in either direction and layout: the
// earlier output stays as it was and no temporary file is left.
void TestRun::cancelStopsTheRun_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("Triple DES, encrypt") << 4 << true;
    QTest::newRow("Rijndael (CBC), decrypt") << 7 << false;
}

void TestRun::cancelStopsTheRun() {
    QFETCH(int, row);
    QFETCH(bool, encrypt);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.enc"));
    WriteFile(in, QByteArray(4 * kMiB + 16, 'x'));
    WriteFile(out, "earlier output");

    THeldRuns held(1);
    TEncryptionCommand command;
    TCommandJob job(command, row, in.toStdString(), out.toStdString(), encrypt);
    TBackgroundRun run(job.Job());
    QSignalSpy finished(&run, &TBackgroundRun::finished);
    run.Start();
    QTRY_VERIFY_WITH_TIMEOUT(hold.calls >= 1, kPatienceMs);
    QVERIFY(finished.isEmpty());
    run.Cancel();
    QVERIFY(finished.wait(kPatienceMs));

    QCOMPARE(run.Outcome(), TBackgroundRun::TOutcome::Cancelled);
    QCOMPARE(hold.calls.load(), 1);
    QVERIFY(!job.completed);
    QCOMPARE(ReadFile(out), QByteArray("earlier output"));
    QCOMPARE(Entries(dir), (QStringList{QStringLiteral("in.bin"), QStringLiteral("out.enc")}));
    QVERIFY(command.Key8() == TKeyBytes8{});
    QVERIFY(command.Key16() == TKeyBytes16{});
}

// While the worker is held in the middle of a run, the window keeps painting its notice, shows
// the busy cursor and the progress dialog with the speed, and takes neither a second run nor
// typing; once the run ends, the completion message follows.
void TestRun::windowStaysLiveDuringRun() {
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("in.bin")), QByteArray(4 * kMiB, 'x'));
    THeldRuns held(2);
    TRecordingMessages messages;
    TForm1 form;
    form.SetUrlOpener([](const QUrl&) { return true; });
    FillForm(form, dir);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));

    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(hold.calls >= 2, kPatienceMs);
    QVERIFY(form.Running());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    const int left = form.RzMarqueeStatus1->TextLeft();
    QTRY_VERIFY_WITH_TIMEOUT(form.RzMarqueeStatus1->TextLeft() != left, kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(form.ProgressDialog()->isVisible(), kPatienceMs);
    QCOMPARE(form.ProgressDialog()->parentWidget(), &form);  // kept above the window
    QVERIFY(form.ProgressDialog()->width() >=
            QFontMetrics(form.ProgressDialog()->font()).horizontalAdvance(kTitle) + 100);
    QVERIFY(form.ProgressDialog()->labelText().contains(QStringLiteral("MB/s")));
    QCOMPARE(form.ProgressDialog()->value(), 250);  // one MiB of four
    QCOMPARE(form.ProgressDialog()->findChild<QPushButton*>()->text(), QStringLiteral("取消"));

    const QString in = form.edtInFile->text();
    QTest::keyClicks(form.edtInFile, QStringLiteral("typed"));
    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QCOMPARE(form.edtInFile->text(), in);

    held.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].text, QStringLiteral("文件") + in + QStringLiteral("\r已输出为\r") +
                                         form.edtOutFile->text());
    QCOMPARE(QFileInfo(form.edtOutFile->text()).size(), 4 * kMiB + 8);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!form.ProgressDialog()->isVisible());
    form.hide();
}

void TestRun::shortRunShowsNoDialog() {
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("in.bin")), "short");
    TRecordingMessages messages;
    TForm1 form;
    FillForm(form, dir);
    const TShowCounter dialogShows(form.ProgressDialog());
    QElapsedTimer clock;
    qint64 ended = 0;
    messages.onShow = [&] { ended = clock.elapsed(); };
    clock.start();
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
    QTest::qWait(700);  // past the dialog's minimum duration
    QCOMPARE(messages.shown.size(), std::size_t(1));
    if (ended >= 450)
        QSKIP("the machine is too busy to time a short run");
    QCOMPARE(dialogShows.shown, 0);
}

// Cancel in the dialog, by its button or its Escape key: no completion message, the earlier
// output stays, no temporary file, the fields as they were.
void TestRun::cancelFromTheDialog_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("cancel button") << false;
    QTest::newRow("Escape") << true;
}

void TestRun::cancelFromTheDialog() {
    QFETCH(bool, byEscape);

    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("in.bin")), QByteArray(4 * kMiB, 'x'));
    WriteFile(dir.filePath(QStringLiteral("out.enc")), "earlier output");
    THeldRuns held(1);
    TRecordingMessages messages;
    messages.answers = {true};  // replace the earlier output
    TForm1 form;
    form.SetUrlOpener([](const QUrl&) { return true; });
    FillForm(form, dir);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));

    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.ProgressDialog()->isVisible(), kPatienceMs);
    if (byEscape) {
        QTest::keyClick(form.ProgressDialog(), Qt::Key_Escape);
    } else {
        QTest::mouseClick(form.ProgressDialog()->findChild<QPushButton*>(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    QCOMPARE(messages.shown.size(), std::size_t(0));
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("out.enc"))), QByteArray("earlier output"));
    QCOMPARE(Entries(dir), (QStringList{QStringLiteral("in.bin"), QStringLiteral("out.enc")}));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!form.ProgressDialog()->isVisible());
    QVERIFY(form.Command().Key16() == TKeyBytes16{});
    QCOMPARE(form.edtInFile->text(), dir.filePath(QStringLiteral("in.bin")));
    QCOMPARE(form.edtPassphrase->text(), QStringLiteral("口令"));
    form.hide();
}

// Closing in the middle of a run cancels it and waits for the worker, then closes as ever: the
// site opens, the window goes, and nothing of the run is left but the earlier output.
void TestRun::closeDuringRun() {
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("in.bin")), QByteArray(4 * kMiB, 'x'));
    WriteFile(dir.filePath(QStringLiteral("out.enc")), "earlier output");
    THeldRuns held(1);
    TRecordingMessages messages;
    messages.answers = {true};  // replace the earlier output
    TForm1 form;
    QList<QUrl> opened;
    form.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    FillForm(form, dir);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));

    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.ProgressDialog()->isVisible(), kPatienceMs);
    form.windowHandle()->close();

    QVERIFY(!form.Running());
    QVERIFY(!form.isVisible());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(messages.shown.size(), std::size_t(0));
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("out.enc"))), QByteArray("earlier output"));
    QCOMPARE(Entries(dir), (QStringList{QStringLiteral("in.bin"), QStringLiteral("out.enc")}));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

// No core dump and no debugger of another user reads the keys; the termination signals are
// caught.
void TestRun::processIsProtected() {
    ProtectProcess();
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        QVERIFY(action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    }
}

// The window program told to stop says so in one line and exits with 128 + the signal.
void TestRun::terminationEndsTheWindow_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("line");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "tessaly: terminated";
    QTest::newRow("SIGINT") << int(SIGINT) << "tessaly: interrupted";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "tessaly: hangup";
}

void TestRun::terminationEndsTheWindow() {
    QFETCH(int, signal);
    QFETCH(QString, line);

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(TESSALY_WINDOW_PROGRAM), QStringList());
    QVERIFY(window.waitForStarted(kPatienceMs));
    // Past the start-up, and in any case not before the program catches the signal: until then
    // the signal's default action would end it without a word.
    QTest::qWait(1000);
    const auto pid = static_cast<pid_t>(window.processId());
    QTRY_VERIFY_WITH_TIMEOUT(Catches(pid, signal), kPatienceMs);
    QCOMPARE(kill(pid, signal), 0);
    QVERIFY(window.waitForFinished(kPatienceMs));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 128 + signal);
    QVERIFY2(window.readAllStandardError().contains(line.toUtf8()), qPrintable(line));
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestRun)
#include "run_test.moc"
