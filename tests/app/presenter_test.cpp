// What the progress dialog says of a run: the bar in tenths of a per cent, the speed in MB/s
// (10^6 bytes) and the time left, worked out from the position, the size and the time so far.
#include <QTest>
#include <chrono>

#include "app/run_presenter.h"

namespace tessaly::test {

using namespace std::chrono_literals;

class TestRunPresenter : public QObject {
    Q_OBJECT

private slots:
    void progressLabel_data();
    void progressLabel();
    void nothingToMeasure();
    void presenterShowsOnlyWhileTheRunShowsProgress();
};

// Each row gives position, size and elapsed milliseconds, and expects the bar in tenths of a per
// cent and the status text; speed is position over elapsed time, and time left is the remaining
// bytes at that speed.
void TestRunPresenter::progressLabel_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("status");
    // Decimal megabytes, so 1 MB/s means 10^6 bytes a second.
    const qint64 mb = 1000000;
    const qint64 tb = 1000000 * mb;
    QTest::newRow("at the start") << qint64{0} << 10 * mb << qint64{0} << 0
                                  << QStringLiteral("速度：0.0 MB/s    剩余时间：正在估算");
    QTest::newRow("no time yet") << mb << 10 * mb << qint64{0} << 100
                                 << QStringLiteral("速度：0.0 MB/s    剩余时间：正在估算");
    // At 199 ms the speed already shows (10^6 bytes / 0.199 s, about 5.0 MB/s) but the time left
    // stays unestimated; the next row shows that at 200 ms it appears.
    QTest::newRow("too early to tell") << mb << 10 * mb << qint64{199} << 100
                                       << QStringLiteral("速度：5.0 MB/s    剩余时间：正在估算");
    QTest::newRow("nothing done yet") << qint64{0} << 10 * mb << qint64{5000} << 0
                                      << QStringLiteral("速度：0.0 MB/s    剩余时间：正在估算");
    // 9 MB left at 5 MB/s is 1.8 s, shown as 0:02.
    QTest::newRow("first estimate") << mb << 10 * mb << qint64{200} << 100
                                    << QStringLiteral("速度：5.0 MB/s    剩余时间：0:02");
    // 7 MB left at 1.5 MB/s is about 4.67 s, rounded to 0:05.
    QTest::newRow("rounded to the second") << 3 * mb << 10 * mb << qint64{2000} << 300
                                           << QStringLiteral("速度：1.5 MB/s    剩余时间：0:05");
    // 1234 of 10000 is 12.34 %, so 123 steps; 8766 bytes left at 1234 B/s is about 7.1 s.
    QTest::newRow("tenths of a per cent") << qint64{1234} << qint64{10000} << qint64{1000} << 123
                                          << QStringLiteral("速度：0.0 MB/s    剩余时间：0:07");
    QTest::newRow("minutes") << 100 * mb << 1000 * mb << qint64{10000} << 100
                             << QStringLiteral("速度：10.0 MB/s    剩余时间：1:30");
    // 3599 MB left at 1 MB/s is 3599 s; one more megabyte in the next row reaches 3600 s and
    // switches to the hours form.
    QTest::newRow("just under an hour") << mb << 3600 * mb << qint64{1000} << 0
                                        << QStringLiteral("速度：1.0 MB/s    剩余时间：59:59");
    QTest::newRow("an hour") << mb << 3601 * mb << qint64{1000} << 0
                             << QStringLiteral("速度：1.0 MB/s    剩余时间：1:00:00");
    // 99990 s left is 27 h 46 min 30 s; hours are not folded into days.
    QTest::newRow("over an hour") << 10 * mb << 100000 * mb << qint64{10000} << 0
                                  << QStringLiteral("速度：1.0 MB/s    剩余时间：27:46:30");
    QTest::newRow("huge size") << tb << 4 * tb << qint64{1000000000} << 250
                               << QStringLiteral("速度：1.0 MB/s    剩余时间：833:20:00");
    // Sizes near the top of qint64: 4.5e18 bytes in 1 s is 4.5e12 MB/s, and the remaining 4.5e18
    // bytes take 1 s.
    QTest::newRow("near the largest size")
        << qint64{4500000000000000000} << qint64{9000000000000000000} << qint64{1000} << 500
        << QStringLiteral("速度：4500000000000.0 MB/s    剩余时间：0:01");
    // Position equal to size gives the full 1000 steps and no time left.
    QTest::newRow("done") << 10 * mb << 10 * mb << qint64{4000} << 1000
                          << QStringLiteral("速度：2.5 MB/s    剩余时间：0:00");
}

void TestRunPresenter::progressLabel() {
    QFETCH(qint64, position);
    QFETCH(qint64, size);
    QFETCH(qint64, milliseconds);
    QFETCH(int, steps);
    QFETCH(QString, status);
    const std::optional<TProgressLabel> label =
        ProgressLabel(position, size, std::chrono::milliseconds(milliseconds));
    // These rows all have a positive size, so a label must come back.
    QVERIFY(label);
    QCOMPARE(label->steps, steps);
    QCOMPARE(label->status, status);
}

// An empty input reports a size of 0; the dialog keeps what it shows.
void TestRunPresenter::nothingToMeasure() {
    QVERIFY(!ProgressLabel(0, 0, 0ms));
    QVERIFY(!ProgressLabel(0, 0, 5000ms));
    QVERIFY(!ProgressLabel(5, -1, 5000ms));
}

// Progress gives a label only between Start and StopProgress, and a later Start brings it back.
void TestRunPresenter::presenterShowsOnlyWhileTheRunShowsProgress() {
    TRunPresenter presenter;
    QVERIFY(!presenter.Progress(1, 2));  // before any run
    presenter.Start();
    const std::optional<TProgressLabel> shown = presenter.Progress(1, 2);
    QVERIFY(shown);
    // 1 of 2 is 50 %, so 500 tenths.
    QCOMPARE(shown->steps, 500);
    // A size of 0 gives no label even while the run shows progress.
    QVERIFY(!presenter.Progress(1, 0));
    presenter.StopProgress();
    QVERIFY(!presenter.Progress(1, 2));
    presenter.Start();
    QVERIFY(presenter.Progress(1, 2));
}

}  // namespace tessaly::test

QTEST_GUILESS_MAIN(tessaly::test::TestRunPresenter)
#include "presenter_test.moc"
