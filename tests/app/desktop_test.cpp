// The window as the desktop uses it: from the keyboard (the Tab order from top to bottom, the
// focus at the input file, Enter in the passphrase), from a file manager (a file named on the
// command line, legacy or plain), texts that fit their widgets in the CJK typefaces, and the
// progress dialog moving with the window.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>

#include "app/ExFile1.h"
#include "app/dx_button.h"
#include "app/gradient_label.h"
#include "procs/algorithms.h"
#include "procs/encryption_command.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

// Encrypts in to out under a row and a passphrase, as the legacy tool would.
void Encrypt(int row, const QString& in, const QString& out) {
    TEncryptionCommand command;
    command.Run({row, QFile::encodeName(in).toStdString(), QFile::encodeName(out).toStdString(),
                 TSecretBytes("minutes", 7), true},
                TRunSettings{});
}

// The typefaces the window is drawn with where 宋体 is missing, as far as they are installed.
QStringList InstalledCjkFamilies() {
    QStringList installed;
    for (const QString& family :
         {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}) {
        if (QFontDatabase::families().contains(family))
            installed << family;
    }
    return installed;
}

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void tabFollowsTheLayout();
    void enterInThePassphraseRuns();
    void fileArgument_data();
    void fileArgument();
    void commandLineNamesTheFile_data();
    void commandLineNamesTheFile();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
    void progressFollowsTheWindow();
};

// The focus starts at the input file; Tab goes down the window and round again, Shift+Tab back.
void TestDesktop::tabFollowsTheLayout() {
    TForm1 form;
    form.SetUrlOpener([](const QUrl&) { return true; });
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form, kPatienceMs));

    const QList<QWidget*> order = {form.edtInFile,    form.SpeedButton1, form.edtOutFile,
                                   form.SpeedButton2, form.cbxCipher,    form.edtPassphrase,
                                   form.chkEncrypt,   form.btnGo,        form.dxButton2,
                                   form.dxButton1,    form.edtInFile};
    QCOMPARE(QApplication::focusWidget(), form.edtInFile);
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]->objectName());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form.dxButton1);
    form.hide();
}

// Enter in the passphrase runs the command as its button does; Enter elsewhere runs nothing.
void TestDesktop::enterInThePassphraseRuns() {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("minutes.txt"));
    const QString out = dir.filePath(QStringLiteral("minutes.enc"));
    WriteFile(in, Text(20));
    TRecordingMessages messages;
    TForm1 form;
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QStringLiteral("口令"));

    QTest::keyClick(form.edtOutFile, Qt::Key_Return);
    QCOMPARE(messages.shown.size(), std::size_t(0));
    QVERIFY(!form.Running());

    QTest::keyClick(form.edtPassphrase, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].text,
             QStringLiteral("文件") + in + QStringLiteral("\r已输出为\r") + out);
    QCOMPARE(QFileInfo(out).size(), 8 * (Text(20).size() / 8 + 1));  // Triple DES
}

// A file given to the window fills the input and the suggested output, and sets the box to
// decrypt a legacy file of any row, to encrypt anything else.
void TestDesktop::fileArgument_data() {
    QTest::addColumn<int>("row");  // -1: the plain text itself
    QTest::addColumn<QByteArray>("plain");
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        const std::string caption(AlgorithmRow(row).caption);
        QTest::addRow("%s", caption.c_str()) << row << Text(200);
    }
    QTest::newRow("plain text") << -1 << Text(200);
    QTest::newRow("plain, short") << -1 << QByteArray("note\n");
    QTest::newRow("empty") << -1 << QByteArray();
}

void TestDesktop::fileArgument() {
    QFETCH(int, row);
    QFETCH(QByteArray, plain);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("会议.txt"));
    const QString file = dir.filePath(QStringLiteral("会议.dat"));
    WriteFile(row < 0 ? file : source, plain);
    if (row >= 0)
        Encrypt(row, source, file);
    const bool decrypt = row >= 0;

    TRecordingMessages messages;
    TForm1 form;
    form.OpenFile(file);

    QCOMPARE(form.edtInFile->text(), file);
    QCOMPARE(form.edtOutFile->text(), dir.filePath(QStringLiteral("会议Copy.dat")));
    QCOMPARE(form.chkEncrypt->isChecked(), !decrypt);
    QCOMPARE(form.btnGo->text(),
             decrypt ? QStringLiteral("开 始 解 密") : QStringLiteral("开 始 加 密"));
    QCOMPARE(form.cbxCipher->currentIndex(), kDefaultAlgorithmRow);
    QCOMPARE(messages.shown.size(), std::size_t(0));
}

// The file on the command line: the first argument, or the one after "--".
void TestDesktop::commandLineNamesTheFile_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::newRow("none") << QStringList{"tessaly"} << QString();
    QTest::newRow("a file") << QStringList{"tessaly", "/home/ann/会议.dat"}
                            << QStringLiteral("/home/ann/会议.dat");
    QTest::newRow("after --") << QStringList{"tessaly", "--", "-notes"} << QStringLiteral("-notes");
    QTest::newRow("only --") << QStringList{"tessaly", "--"} << QString();
}

void TestDesktop::commandLineNamesTheFile() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QCOMPARE(FileArgument(arguments), file);
}

// The closed algorithm list shows its widest caption whole, and the group's title is clear of
// the title band, in every CJK typeface installed and at larger sizes; the list keeps its
// designed size, and where the typeface fits, the band its designed place.
void TestDesktop::textsFitTheirWidgets_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    const QStringList families = InstalledCjkFamilies();
    if (families.isEmpty())
        QSKIP("no CJK typeface installed");
    for (const QString& family : families) {
        for (int pixels : {13, 15, 17})
            QTest::addRow("%s, %d px", qPrintable(family), pixels) << family << pixels;
    }
}

void TestDesktop::textsFitTheirWidgets() {
    QFETCH(QString, family);
    QFETCH(int, pixels);

    TForm1 form;
    QFont font(family);
    font.setPixelSize(pixels);
    form.setFont(font);

    // The list draws its chosen caption in its field, a pixel in from either side.
    QComboBox* list = form.cbxCipher;
    list->setCurrentIndex(5);
    QCOMPARE(list->currentText(), QStringLiteral("Triple DES (CBC)"));
    QCOMPARE(QFontInfo(list->font()).family(), QFontInfo(font).family());
    QStyleOptionComboBox listOption;
    listOption.initFrom(list);
    listOption.subControls = QStyle::SC_All;
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &listOption,
                                                      QStyle::SC_ComboBoxEditField, list);
    const int needed = QFontMetrics(list->font()).horizontalAdvance(list->currentText());
    QVERIFY2(field.width() - 2 >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(field.width() - 2).arg(needed)));
    QCOMPARE(list->geometry(), QRect(80, 70, 118, 21));
    if (QFontMetrics(font).horizontalAdvance(list->currentText()) <= field.width() - 2)
        QCOMPARE(QFontInfo(list->font()).pixelSize(), pixels);

    // The lowest ink of the title, drawn alone, lies above the band.
    QGroupBox* group = form.GroupBox1;
    QStyleOptionGroupBox groupOption;
    groupOption.initFrom(group);
    groupOption.text = group->title();
    groupOption.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &groupOption,
                                                       QStyle::SC_GroupBoxLabel, group);
    QVERIFY(title.width() >= QFontMetrics(group->font()).horizontalAdvance(group->title()));
    for (QWidget* child : group->findChildren<QWidget*>())
        child->hide();
    QImage image(group->size(), QImage::Format_RGB32);
    group->render(&image);
    const int background = qGray(image.pixel(group->width() / 2, group->height() / 2));
    int inkBottom = -1;
    for (int y = 0; y < group->height() / 2; ++y) {
        for (int x = title.left() + 2; x < title.right() - 1; ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - background) > 64)
                inkBottom = y;
        }
    }
    QVERIFY(inkBottom > 0);
    QVERIFY2(inkBottom < form.GradientLabel1->y(),
             qPrintable(QStringLiteral("%1 >= %2").arg(inkBottom).arg(form.GradientLabel1->y())));
    QCOMPARE(form.GradientLabel1->geometry().bottom(), 15 + 40 - 1);
    if (inkBottom < 15)
        QCOMPARE(form.GradientLabel1->geometry(), QRect(2, 15, 489, 40));
}

// A progress dialog on the screen moves with the window.
void TestDesktop::progressFollowsTheWindow() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QProgressDialog* progress = form.ProgressDialog();
    progress->show();
    QVERIFY(QTest::qWaitForWindowExposed(progress, kPatienceMs));
    const QPoint before = progress->pos();

    form.move(form.pos() + QPoint(40, 25));
    QTRY_COMPARE_WITH_TIMEOUT(progress->pos(), before + QPoint(40, 25), kPatienceMs);
    progress->reset();
    progress->hide();
    form.hide();
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestDesktop)
#include "desktop_test.moc"
