// The widgets that stand in for the legacy control packs: the scrolling notice, the gradient
// title label and the command button that is never a default button.
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/dx_button.h"
#include "app/gradient_label.h"
#include "app/marquee_status.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void marqueeScrollsLeftAndComesBack_data();
    void marqueeScrollsLeftAndComesBack();
    void gradientLabelPaint_data();
    void gradientLabelPaint();
    void gradientLabelClick_data();
    void gradientLabelClick();
    void dxButtonIgnoresEnter();
};

// Two full rounds of steps: each step moves the caption left by the amount, until its right
// edge has passed the pane's left edge; then it starts again at the pane's right edge.
void TestWidgets::marqueeScrollsLeftAndComesBack_data() {
    QTest::addColumn<int>("amount");
    QTest::newRow("1 pixel") << 1;
    QTest::newRow("3 pixels") << 3;
}

void TestWidgets::marqueeScrollsLeftAndComesBack() {
    QFETCH(int, amount);
    TRzMarqueeStatus marquee;
    marquee.setGeometry(0, 0, 193, 25);
    marquee.setText(QStringLiteral("本软件可以对所有格式的文件进行加密"));
    marquee.setScrollAmount(amount);
    const int textWidth = marquee.fontMetrics().horizontalAdvance(marquee.text());
    const int paneWidth = marquee.contentsRect().width();
    QCOMPARE(marquee.TextLeft(), 0);

    int wraps = 0;
    while (wraps < 2) {
        const int before = marquee.TextLeft();
        marquee.Step();
        if (before - amount + textWidth <= 0) {
            QCOMPARE(marquee.TextLeft(), paneWidth);
            ++wraps;
        } else {
            QCOMPARE(marquee.TextLeft(), before - amount);
        }
    }
}

// The gradient runs from the top colour to the bottom colour over the whole label, in bands of
// lineWidth rows; the text sits at the left edge, centred vertically.
void TestWidgets::gradientLabelPaint_data() {
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<QColor>("bottom");  // invalid: the palette's base colour
    QTest::newRow("bands of 2, window colour") << 2 << QColor();
    QTest::newRow("bands of 1, black") << 1 << QColor(Qt::black);
}

void TestWidgets::gradientLabelPaint() {
    QFETCH(int, lineWidth);
    QFETCH(QColor, bottom);

    TGradientLabel label;
    label.setGeometry(0, 0, 489, 40);
    QFont font = label.font();
    font.setPixelSize(24);
    label.setFont(font);
    label.setText(QStringLiteral("Orvane万能"));
    label.setColor(QColor(166, 202, 240));
    label.setColorTo(bottom);
    label.setLineWidth(lineWidth);
    const QColor bottomColour = bottom.isValid() ? bottom : label.palette().color(QPalette::Base);
    const QImage image = label.grab().toImage();

    const int x = 480;  // right of the text
    QCOMPARE(image.pixelColor(x, 0), QColor(166, 202, 240));
    QCOMPARE(image.pixelColor(x, 39), bottomColour);
    for (int y = 1; y < 40; ++y) {
        if (y % lineWidth != 0)
            QCOMPARE(image.pixelColor(x, y), image.pixelColor(x, y - 1));
        // Each channel moves steadily from the top colour to the bottom colour.
        auto between = [](int value, int a, int b) {
            return value >= qMin(a, b) && value <= qMax(a, b);
        };
        const QColor c = image.pixelColor(x, y);
        const QColor above = image.pixelColor(x, y - 1);
        QVERIFY(between(c.red(), above.red(), bottomColour.red()));
        QVERIFY(between(c.blue(), above.blue(), bottomColour.blue()));
    }

    // The text's ink: where a pixel differs from the gradient in its row.
    int left = image.width(), top = image.height(), lowest = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int xi = 0; xi < image.width(); ++xi) {
            if (image.pixelColor(xi, y) != image.pixelColor(x, y)) {
                left = qMin(left, xi);
                top = qMin(top, y);
                lowest = qMax(lowest, y);
            }
        }
    }
    QVERIFY2(left <= 3, qPrintable(QString::number(left)));
    const int above = top, below = image.height() - 1 - lowest;
    QVERIFY2(qAbs(above - below) <= 4, qPrintable(QStringLiteral("%1 %2").arg(above).arg(below)));
}

// A click counts when the left button goes down and up again anywhere on the label.
void TestWidgets::gradientLabelClick_data() {
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("clicks");

    QTest::newRow("on the text") << QPoint(10, 20) << QPoint(10, 20) << Qt::LeftButton << 1;
    QTest::newRow("top left corner") << QPoint(0, 0) << QPoint(0, 0) << Qt::LeftButton << 1;
    QTest::newRow("bottom right corner")
        << QPoint(488, 39) << QPoint(488, 39) << Qt::LeftButton << 1;
    QTest::newRow("released outside") << QPoint(10, 20) << QPoint(10, 60) << Qt::LeftButton << 0;
    QTest::newRow("right button") << QPoint(10, 20) << QPoint(10, 20) << Qt::RightButton << 0;
}

void TestWidgets::gradientLabelClick() {
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, clicks);

    TGradientLabel label;
    label.setGeometry(0, 0, 489, 40);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label, kPatienceMs));
    QSignalSpy clicked(&label, &TGradientLabel::clicked);
    QTest::mousePress(&label, button, {}, press);
    QTest::mouseRelease(&label, button, {}, release);
    QCOMPARE(clicked.count(), clicks);
}

// Inside a dialog, where a push button would become auto-default, Enter still does not press it.
void TestWidgets::dxButtonIgnoresEnter() {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(&dialog);
    auto* button = new TdxButton(&dialog);
    layout->addWidget(edit);
    layout->addWidget(button);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog, kPatienceMs));
    QSignalSpy clicked(button, &QAbstractButton::clicked);

    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(dialog.isVisible());
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestWidgets)
#include "widgets_test.moc"
