// The main window: its layout and tab order as designed, its state at start, the handlers that
// fill the fields, the web links and closing, and the way every failure reaches the error report.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ExFile1.h"
#include "app/dx_button.h"
#include "app/gradient_label.h"
#include "app/marquee_status.h"
#include "procs/algorithms.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

// The scrolling notice's full caption, written out so the layout row for RzMarqueeStatus1 can
// compare it whole; it is split over three literals only to keep the lines short.
const QString kNotice = QStringLiteral(
    "本软件可以对所有格式的文件进行加密，高效快速、绿色软件、免费无限制。作者推荐使用后4种加密算法"
    "(因为是128位以上的算法)，请注意在您加密之后，务必要牢记使用的算法和加密密码，因为解密时要用到"
    "。如果您不慎忘记了密码，作者也无法提供帮助。");

// The widgets that Tab visits, in order, starting after the window itself.
QList<QWidget*> TabChain(QWidget* window) {
    // Built fresh on each call, so the chain reflects the widgets' enabled state at the moment of
    // the query.
    QList<QWidget*> chain;
    // The focus chain is circular and passes through every widget of the window, so starting after
    // the window and stopping when the walk comes back to it visits each widget exactly once.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        // Focus policies are bit flags: StrongFocus and WheelFocus include the TabFocus bit, while
        // NoFocus and ClickFocus do not, so only widgets that Tab can really land on are kept;
        // disabled ones are dropped because Tab skips them.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            chain << w;
    }
    return chain;
}

// Where Tab first reaches the widget or one of its children; -1 when it never does.
qsizetype ChainPosition(const QList<QWidget*>& chain, const QWidget* widget) {
    // A container such as Panel1 never takes focus itself, so it is placed where its first
    // focusable descendant appears; for example, Panel1 gets the index of edtInFile.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        // Widgets are compared by pointer identity, and isAncestorOf counts every level of nesting
        // below the widget, not just direct children.
        if (chain[i] == widget || widget->isAncestorOf(chain[i]))
            return i;
    }
    // Labels, and containers with no focusable child, end up here.
    return -1;
}

// The widget's place in the tab order among its siblings; -1 when Tab never reaches it.
int TabOrder(QWidget* window, QWidget* widget) {
    // The widget's rank is counted only among its siblings, which keeps the expected numbers in
    // layout_data independent of how many widgets other parents hold.
    const QList<QWidget*> chain = TabChain(window);
    // When the widget itself is never reached, it gets -1 and is not ranked at all.
    const qsizetype mine = ChainPosition(chain, widget);
    if (mine < 0)
        return -1;
    // This counts the siblings that Tab reaches earlier. In GroupBox1, dxButton2 is reached before
    // dxButton1, so dxButton2 gets 0 and dxButton1 gets 1; among Form1's children, Panel1 (through
    // edtInFile) comes before GroupBox1, so Panel1 gets 0 and GroupBox1 gets 1.
    int before = 0;
    // The widget must have a parent, so this must never be called with the window itself.
    for (QWidget* sibling :
         widget->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The widget appears in its own sibling list, but its position equals mine and so it is
        // not counted; siblings that Tab never reaches return -1 and are skipped as well.
        const qsizetype position = ChainPosition(chain, sibling);
        if (position >= 0 && position < mine)
            ++before;
    }
    return before;
}

// The caption each layout row and the glyph check compare against: a group box's title, or else
// the widget's "text" property.
QString Caption(const QWidget* widget) {
    // QGroupBox keeps its caption in title rather than in a text property, so it has to be read
    // separately.
    if (auto box = qobject_cast<const QGroupBox*>(widget))
        return box->title();
    // A widget with no "text" property, such as the combo box, yields an invalid variant and so an
    // empty string; the edits give their current text, which is empty on a fresh window.
    return widget->property("text").toString();
}

// This is the colour the widget actually draws its text in, read from its own palette through its
// foreground role, which is ButtonText for a push button and WindowText for a check box.
QColor TextColour(const QWidget* widget) {
    return widget->palette().color(widget->foregroundRole());
}

}  // namespace

// Each private slot is a test. A slot whose name ends in _data supplies rows to the slot of the
// same name without the suffix, and QTest runs that slot once per row under the row's name as its
// data tag.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    void freshStart();
    void layout_data();
    void layout();
    void captionsHaveGlyphs();
    void encryptBox_data();
    void encryptBox();
    void outputName_data();
    void outputName();
    void pickers_data();
    void pickers();
    void dialogsOpenWithTheLastConfirmedFile();
    void drops_data();
    void drops();
    void passphrasePaste();
    void homePage_data();
    void homePage();
    void closing_data();
    void closing();
    void runReportsCompletion();
    void failuresReachTheErrorReport_data();
    void failuresReachTheErrorReport();
    void passphraseInCodePage936_data();
    void passphraseInCodePage936();
    void messageBox_data();
    void messageBox();
    void toolkitTextsInChinese();
    void accessibleNames_data();
    void accessibleNames();
    void messageBoxShowsItsWholeCaption_data();
    void messageBoxShowsItsWholeCaption();
    void titleLabelShowsAPointingHand();
};

void TestForm::freshStart() {
    TForm1 form;
    // The URL opener is stubbed so that nothing the window does with a link reaches the desktop
    // while it is on the screen.
    form.SetUrlOpener([](const QUrl&) { return true; });
    form.show();
    // The window has to be active, or QApplication::focusWidget would return null and the focus
    // check below would fail regardless of the start-up focus.
    QVERIFY(QTest::qWaitForWindowActive(&form, kPatienceMs));

    QCOMPARE(form.windowTitle(),
             QStringLiteral("Kestrin工具箱系列--Cofrel--Orvane万能文件加密/解密器"));
    QCOMPARE(form.size(), QSize(493, 261));
    // Equal minimum and maximum sizes fix the window at its designed size of 493 by 261, so the
    // user cannot resize it.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!form.windowIcon().isNull());
    // The frame geometry includes the decorations, so the whole window is centred on its screen; a
    // one-pixel tolerance allows for rounding when a width or height is odd.
    QVERIFY(qAbs(form.frameGeometry().center().x() - form.screen()->geometry().center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - form.screen()->geometry().center().y()) <= 1);
    QCOMPARE(QApplication::focusWidget(), form.edtInFile);

    QVERIFY(!form.cbxCipher->isEditable());
    // There is one row per algorithm, in the same order as kAlgorithmCaptions, and the items are
    // compared as std::string because that is the type of the caption table.
    QCOMPARE(form.cbxCipher->count(), kAlgorithmRowCount);
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        QCOMPARE(form.cbxCipher->itemText(row).toStdString(), kAlgorithmCaptions[row]);
    }
    // The default choice on a fresh window is the Triple DES row.
    QCOMPARE(form.cbxCipher->currentText(), QStringLiteral("Triple DES"));

    QVERIFY(form.chkEncrypt->isChecked());
    QCOMPARE(form.btnGo->text(), QStringLiteral("开 始 加 密"));
    // At start both controls use the application palette's default colours; the red and blue that
    // encryptBox checks appear only after the user changes the box.
    QCOMPARE(TextColour(form.btnGo), QApplication::palette(form.btnGo).color(QPalette::ButtonText));
    QCOMPARE(TextColour(form.chkEncrypt),
             QApplication::palette(form.chkEncrypt).color(QPalette::WindowText));

    for (QLineEdit* edit : {form.edtInFile, form.edtOutFile, form.edtPassphrase}) {
        QVERIFY(edit->text().isEmpty());
    }
    form.edtPassphrase->setText(QStringLiteral("口令 pw"));
    // The text is masked one asterisk per character, not per byte: two Chinese characters, a space
    // and two letters make five characters, so five asterisks are shown.
    QCOMPARE(form.edtPassphrase->displayText(), QStringLiteral("*****"));

    QCOMPARE(QFontInfo(form.font()).pixelSize(), 13);
    // The title label draws at 24 pixels, apart from the window's 13-pixel body font.
    QCOMPARE(QFontInfo(form.GradientLabel1->font()).pixelSize(), 24);
    QVERIFY(form.btnGo->font().bold());
    // None of the three buttons is default or auto-default, so Enter in a field does not press any
    // of them through the dialog mechanism.
    for (TdxButton* button : {form.btnGo, form.dxButton1, form.dxButton2}) {
        QVERIFY(!button->isDefault() && !button->autoDefault());
    }
    form.hide();
}

// The designed layout: position and size in the parent, tab order among siblings (-1: none),
// caption.
void TestForm::layout_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("tabOrder");
    QTest::addColumn<QString>("caption");

    // The row name doubles as the widget's object name; layout() reads it back through
    // currentDataTag to find the widget.
    auto row = [](const char* name, const char* parent, QRect geometry, int tabOrder,
                  const QString& caption) {
        QTest::newRow(name) << QString::fromLatin1(parent) << geometry << tabOrder << caption;
    };
    // GroupBox1 ranks 1 among Form1's children even though it sits above Panel1, because Tab
    // starts at edtInFile inside Panel1.
    row("GroupBox1", "Form1", {0, 0, 493, 89}, 1, QStringLiteral("Kestrin系列"));
    // A -1 marks a widget that Tab never reaches, such as the labels and the title band.
    row("GradientLabel1", "GroupBox1", {2, 15, 489, 40}, -1,
        QStringLiteral("Orvane万能文件Cofrel"));
    row("RzMarqueeStatus1", "GroupBox1", {16, 56, 193, 25}, -1, kNotice);
    row("dxButton2", "GroupBox1", {224, 58, 105, 21}, 0, QStringLiteral("访问我们"));
    row("dxButton1", "GroupBox1", {352, 58, 89, 21}, 1, QStringLiteral("关闭窗口"));
    // Panel1 holds the fields, and its first focusable child, edtInFile, is where Tab starts.
    row("Panel1", "Form1", {0, 89, 493, 172}, 0, QString());
    row("Label1", "Panel1", {16, 14, 52, 13}, -1, QStringLiteral("输入文件"));
    row("Label2", "Panel1", {16, 44, 52, 13}, -1, QStringLiteral("输出文件"));
    row("Label4", "Panel1", {16, 74, 52, 13}, -1, QStringLiteral("加密算法"));
    row("Label3", "Panel1", {16, 103, 52, 13}, -1, QStringLiteral("钥匙密码"));
    row("Label5", "Panel1", {205, 78, 261, 13}, -1,
        QStringLiteral("<<注意：解密文件必须使用加密时选用的算法"));
    row("Label6", "Panel1", {205, 107, 275, 13}, -1,
        QStringLiteral("<<推荐设定密码,解密时需使用同一密码,切记！"));
    // The edits and the list have empty captions: the edits hold no text yet, and the list has no
    // text property at all.
    row("edtInFile", "Panel1", {80, 10, 342, 21}, 0, QString());
    row("SpeedButton1", "Panel1", {426, 7, 56, 23}, 1, QStringLiteral("...选择"));
    row("edtOutFile", "Panel1", {80, 40, 342, 21}, 2, QString());
    row("SpeedButton2", "Panel1", {426, 39, 56, 23}, 3, QStringLiteral("选择..."));
    row("cbxCipher", "Panel1", {80, 70, 118, 21}, 4, QString());
    row("edtPassphrase", "Panel1", {80, 99, 118, 21}, 5, QString());
    row("chkEncrypt", "Panel1", {140, 136, 153, 17}, 6, QStringLiteral("请先选择加密或解密"));
    row("btnGo", "Panel1", {300, 132, 169, 21}, 7, QStringLiteral("开 始 加 密"));
}

void TestForm::layout() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, tabOrder);
    QFETCH(QString, caption);

    TForm1 form;
    // A null result means the designed widget name is missing from the form; this fails the check
    // below instead of crashing.
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // The focus chain exists whether or not the window is shown, so the form is never shown here.
    QCOMPARE(TabOrder(&form, widget), tabOrder);
    QCOMPARE(Caption(widget), caption);
}

// "宋体", or the typeface that stands in for it, holds every character the window shows, so
// that none is drawn as a box.
void TestForm::captionsHaveGlyphs() {
    // The family in use is recorded only to name it in the skip message.
    TForm1 form;
    const QFontInfo face(form.font());
    const auto widgets = form.findChildren<QWidget*>();
    int checked = 0;
    for (const QWidget* widget : widgets) {
        // Tool tips are checked too, because they are drawn in the same face.
        const QString text = Caption(widget) + widget->toolTip();
        // Each widget's own font is used, because the title label and the command button differ
        // from the window's font.
        const QFontMetrics metrics(widget->font());
        for (const QChar c : text) {
            // Whitespace has no glyph to check and does not count towards the total below.
            if (c.isSpace())
                continue;
            // A missing glyph skips the whole test instead of failing it, because it shows that
            // the machine lacks a CJK typeface rather than that the window is wrong.
            if (!metrics.inFont(c)) {
                QSKIP(qPrintable(QStringLiteral("%1 has no glyph for %2 in %3: no CJK typeface "
                                                "installed (fonts-wqy-microhei)?")
                                     .arg(widget->objectName(), QString(c), face.family())));
            }
            ++checked;
        }
    }
    // Requiring more than 200 checked characters makes sure most of the window's text was really
    // tested and not found empty.
    QVERIFY(checked > 200);
}

// The check box as the user changes it, by mouse or by the space bar: the command button's
// caption and the text colour of both controls.
void TestForm::encryptBox_data() {
    // Each letter of changes is one action applied in order to the box, which starts ticked.
    QTest::addColumn<QString>("changes");  // one letter per change: m = mouse, k = space bar
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QColor>("colour");

    // Red marks encrypting and blue marks decrypting, and both controls take the same colour.
    const QColor red(255, 0, 0), blue(0, 0, 255);
    QTest::newRow("untick") << "m" << false << QStringLiteral("开 始 解 密") << blue;
    QTest::newRow("untick by key") << "k" << false << QStringLiteral("开 始 解 密") << blue;
    QTest::newRow("untick, tick") << "mm" << true << QStringLiteral("开 始 加 密") << red;
    // Mixing mouse and key in one row shows that both routes go through the same handler and
    // always leave the same state.
    QTest::newRow("untick, tick, untick")
        << "mkm" << false << QStringLiteral("开 始 解 密") << blue;
}

void TestForm::encryptBox() {
    QFETCH(QString, changes);
    QFETCH(bool, checked);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    for (QChar change : changes) {
        if (change == QLatin1Char('m')) {
            // The click lands near the box's left edge, inside the check box, where a click
            // toggles it.
            QTest::mouseClick(form.chkEncrypt, Qt::LeftButton, {}, QPoint(6, 8));
        } else {
            // Focus is set first so that the space bar acts on the box as it would for a user.
            form.chkEncrypt->setFocus();
            QTest::keyClick(form.chkEncrypt, Qt::Key_Space);
        }
    }
    QCOMPARE(form.chkEncrypt->isChecked(), checked);
    QCOMPARE(form.btnGo->text(), caption);
    QCOMPARE(TextColour(form.btnGo), colour);
    // The check box's own text follows the button's colour.
    QCOMPARE(TextColour(form.chkEncrypt), colour);
    form.hide();
}

// "Copy" before the first "." of the file's name: folders are left alone, and a "." that begins
// the name does not count.
void TestForm::outputName_data() {
    // In outputName_data, for "/tmp/..x" the first leading dot is skipped and the next dot comes
    // straight after it, giving ".Copy.x"; a path that ends in a slash has an empty name, so
    // "Copy" is simply appended.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("suggestion");

    QTest::newRow("one extension") << "/home/ann/plan.doc"
                                   << "/home/ann/planCopy.doc";
    QTest::newRow("two extensions") << "/home/ann/data.tar.gz"
                                    << "/home/ann/dataCopy.tar.gz";
    QTest::newRow("dotted user name") << "/home/john.doe/plan.doc"
                                      << "/home/john.doe/planCopy.doc";
    QTest::newRow("hidden folder") << "~/.local/x.tar.gz"
                                   << "~/.local/xCopy.tar.gz";
    QTest::newRow("dot in a folder, none in the name") << "/srv/v1.2/readme"
                                                       << "/srv/v1.2/readmeCopy";
    QTest::newRow("hidden file") << "/home/ann/.bashrc"
                                 << "/home/ann/.bashrcCopy";
    QTest::newRow("hidden file, no folder") << ".bashrc"
                                            << ".bashrcCopy";
    QTest::newRow("hidden file with an extension") << "/home/ann/.config.bak"
                                                   << "/home/ann/.configCopy.bak";
    QTest::newRow("two leading dots") << "/tmp/..x"
                                      << "/tmp/.Copy.x";
    QTest::newRow("no folder") << "a.b.c"
                               << "aCopy.b.c";
    QTest::newRow("no dot") << "/home/ann/readme"
                            << "/home/ann/readmeCopy";
    QTest::newRow("ends in a dot") << "/tmp/x."
                                   << "/tmp/xCopy.";
    QTest::newRow("folder only") << "/tmp/dir/"
                                 << "/tmp/dir/Copy";
    QTest::newRow("Chinese name") << "/home/ann/计划.doc"
                                  << "/home/ann/计划Copy.doc";
}

void TestForm::outputName() {
    QFETCH(QString, fileName);
    QFETCH(QString, suggestion);
    // SuggestOutputPath is called directly, with no window, because it depends on nothing but its
    // argument.
    QCOMPARE(SuggestOutputPath(fileName), suggestion);
}

// The two pickers, confirmed or cancelled, over edits that already hold text.
void TestForm::pickers_data() {
    // Confirming the input picker also fills the output with the suggested copy name; confirming
    // the output picker changes only the output; a cancel leaves both typed texts untouched.
    QTest::addColumn<QString>("picker");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("outFile");

    const QString chosen = QStringLiteral("/home/ann/my.docs/plan.doc");
    QTest::newRow("input, confirmed")
        << "SpeedButton1" << true << chosen << QStringLiteral("/home/ann/my.docs/planCopy.doc");
    QTest::newRow("input, cancelled") << "SpeedButton1" << false << "typed in"
                                      << "typed out";
    QTest::newRow("output, confirmed") << "SpeedButton2" << true << "typed in" << chosen;
    QTest::newRow("output, cancelled") << "SpeedButton2" << false << "typed in"
                                       << "typed out";
}

void TestForm::pickers() {
    QFETCH(QString, picker);
    QFETCH(bool, confirmed);
    QFETCH(QString, inFile);
    QFETCH(QString, outFile);

    // The scripted dialogs answer in order, one entry per dialog opened; nullopt stands for
    // Cancel.
    TScriptedFileDialogs dialogs(
        {confirmed ? std::optional(QStringLiteral("/home/ann/my.docs/plan.doc")) : std::nullopt});
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    form.edtInFile->setText(QStringLiteral("typed in"));
    form.edtOutFile->setText(QStringLiteral("typed out"));
    // The row's picker name selects which of the two tool buttons is clicked.
    QTest::mouseClick(form.findChild<QToolButton*>(picker), Qt::LeftButton);

    // Exactly one dialog is opened per click: Open for the input picker and Save for the output
    // picker.
    QCOMPARE(dialogs.asked.size(), std::size_t(1));
    QCOMPARE(dialogs.asked[0].first, picker == QLatin1String("SpeedButton1")
                                         ? TFileDialog::TKind::Open
                                         : TFileDialog::TKind::Save);
    QCOMPARE(form.edtInFile->text(), inFile);
    QCOMPARE(form.edtOutFile->text(), outFile);
    form.hide();
}

// Each dialog opens with its own last confirmed file, not with the edits' text, and a cancel
// keeps the remembered name.
void TestForm::dialogsOpenWithTheLastConfirmedFile() {
    // Four answers for four clicks: two confirmations first, then two cancels.
    TScriptedFileDialogs dialogs(
        {QStringLiteral("/a/in.txt"), QStringLiteral("/b/out.bin"), std::nullopt, std::nullopt});
    TForm1 form;
    form.SpeedButton1->click();
    form.SpeedButton2->click();
    // Typing into the edit afterwards must not change what the next dialog opens with.
    form.edtInFile->setText(QStringLiteral("/typed/elsewhere"));
    form.SpeedButton1->click();
    form.SpeedButton2->click();

    using K = TFileDialog::TKind;
    // Each pair is the dialog kind and the file it opened with: empty the first time, then that
    // dialog's own last confirmed file, kept apart for Open and Save.
    const std::vector<std::pair<K, QString>> expected = {{K::Open, QString()},
                                                         {K::Save, QString()},
                                                         {K::Open, QStringLiteral("/a/in.txt")},
                                                         {K::Save, QStringLiteral("/b/out.bin")}};
    QCOMPARE(dialogs.asked, expected);
}

// Files and text dropped on the window and on each edit, over edits that already hold text.
// target: the widget's name; dropped: local paths, or "text:" and the text.
void TestForm::drops_data() {
    // A refused drop must leave both edits as typed, while an accepted file drop on anything but
    // the output edit fills the input and its suggested copy name.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("outFile");

    const QString plan = QStringLiteral("/home/john.doe/plan.doc");
    const QString planCopy = QStringLiteral("/home/john.doe/planCopy.doc");
    const QString typedIn = QStringLiteral("typed in"), typedOut = QStringLiteral("typed out");
    QTest::newRow("file on the input edit")
        << "edtInFile" << QStringList{plan} << true << plan << planCopy;
    // Only the first of several dropped files is taken.
    QTest::newRow("several files on the input edit")
        << "edtInFile" << QStringList{plan, QStringLiteral("/tmp/other.txt")} << true << plan
        << planCopy;
    QTest::newRow("file with a space and Chinese on the input edit")
        << "edtInFile" << QStringList{QStringLiteral("/tmp/我的 计划.doc")} << true
        << QStringLiteral("/tmp/我的 计划.doc") << QStringLiteral("/tmp/我的 计划Copy.doc");
    // A drop on the output edit takes the first file as the output and leaves the input alone.
    QTest::newRow("file on the output edit")
        << "edtOutFile" << QStringList{plan, QStringLiteral("/tmp/other.txt")} << true << typedIn
        << plan;
    QTest::newRow("file on the window") << "Form1" << QStringList{plan} << true << plan << planCopy;
    // A file dropped on the passphrase edit goes to the input, and the passphrase text itself
    // never changes.
    QTest::newRow("file on the passphrase edit")
        << "edtPassphrase" << QStringList{plan} << true << plan << planCopy;
    // Plain text is refused even when it looks like a file URL, because only URLs in the mime data
    // count.
    QTest::newRow("text on the passphrase edit")
        << "edtPassphrase" << QStringList{QStringLiteral("text:file:///etc/passwd")} << false
        << typedIn << typedOut;
    QTest::newRow("text on the window")
        << "Form1" << QStringList{QStringLiteral("text:/tmp/x")} << false << typedIn << typedOut;
}

void TestForm::drops() {
    QFETCH(QString, target);
    QFETCH(QStringList, dropped);
    QFETCH(bool, accepted);
    QFETCH(QString, inFile);
    QFETCH(QString, outFile);

    TForm1 form;
    form.edtInFile->setText(QStringLiteral("typed in"));
    form.edtOutFile->setText(QStringLiteral("typed out"));
    form.edtPassphrase->setText(QStringLiteral("secret"));
    QWidget* widget = target == QLatin1String("Form1") ? &form : form.findChild<QWidget*>(target);
    QVERIFY(widget != nullptr);

    // The mime data lives on the stack and outlives both events, which only point to it.
    QMimeData mime;
    if (dropped.first().startsWith(QLatin1String("text:"))) {
        // The five characters of the "text:" marker are cut off before the text is set.
        mime.setText(dropped.first().mid(5));
    } else {
        QList<QUrl> urls;
        for (const QString& path : dropped)
            urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        // The first URL is also offered as text, so a widget that reads text would still see a
        // path.
        mime.setText(urls.first().toString());  // as file managers offer it
    }
    const QPoint centre = widget->rect().center();
    // The enter event is sent directly, with no real drag; whether it is accepted decides whether
    // the drop is allowed.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // The drop is delivered even when the enter event was refused, so a refused target must also
    // ignore the drop itself.
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);

    QCOMPARE(form.edtInFile->text(), inFile);
    QCOMPARE(form.edtOutFile->text(), outFile);
    // No drop may ever reach the passphrase.
    QCOMPARE(form.edtPassphrase->text(), QStringLiteral("secret"));
}

// The passphrase edit refuses drops but still takes a paste, as password managers use it.
void TestForm::passphrasePaste() {
    // Unlike drops, a paste with Ctrl+V into the passphrase edit is still accepted.
    TForm1 form;
    form.show();
    // The window must be active for the key press and the clipboard to act on the edit.
    QVERIFY(QTest::qWaitForWindowActive(&form, kPatienceMs));
    QApplication::clipboard()->setText(QStringLiteral("粘贴 pw"));
    form.edtPassphrase->setFocus();
    QTest::keyClick(form.edtPassphrase, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form.edtPassphrase->text(), QStringLiteral("粘贴 pw"));
    form.hide();
}

// The visit button and a click anywhere on the title label open the home page; the desktop's
// refusal is told, and the window stays.
void TestForm::homePage_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<bool>("opens");

    // Each place to click is tried both with a desktop that opens the link and with one that
    // refuses it.
    for (bool opens : {true, false}) {
        const char* outcome = opens ? ", opens" : ", fails";
        QTest::addRow("dxButton2%s", outcome) << "dxButton2" << QPoint(50, 10) << opens;
        QTest::addRow("GradientLabel1 top left%s", outcome)
            << "GradientLabel1" << QPoint(0, 0) << opens;
        // The title label is 489 by 40 pixels, so (488, 39) is its last pixel; clicks at both
        // corners show that the whole label reacts.
        QTest::addRow("GradientLabel1 bottom right%s", outcome)
            << "GradientLabel1" << QPoint(488, 39) << opens;
    }
}

void TestForm::homePage() {
    QFETCH(QString, sender);
    QFETCH(QPoint, where);
    QFETCH(bool, opens);

    TRecordingMessages messages;
    TForm1 form;
    QList<QUrl> opened;
    // The opener records each URL it is given and returns the row's outcome, standing in for the
    // desktop.
    form.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return opens;
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QTest::mouseClick(form.findChild<QWidget*>(sender), Qt::LeftButton, {}, where);

    // Exactly one URL is opened per click, whatever the outcome.
    QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromLatin1(HomePageUrl))});
    // A message appears only when the desktop refuses; the line breaks in the expected text are
    // \r, which MakeMessageBox turns into newlines.
    QCOMPARE(messages.shown.size(), std::size_t(opens ? 0 : 1));
    if (!opens) {
        QCOMPARE(messages.shown[0].text,
                 QStringLiteral("浏览器无法定位。\rParlow软件网址：www.orvane.example"));
        QCOMPARE(messages.shown[0].caption, kTitle);
        QCOMPARE(messages.shown[0].icon, TMessageIcon::Warning);
    }
    // A refused link must not close the window.
    QVERIFY(form.isVisible());
    // The opener is set back to one that always succeeds before the lambda's captured locals go
    // out of scope.
    form.SetUrlOpener([](const QUrl&) { return true; });
    form.hide();
}

// Closing by the close button or the close box opens a site chosen by the day of the month;
// the desktop's refusal is told while the window is still on the screen, and the window closes
// either way.
void TestForm::closing_data() {
    // Day 14 and earlier choose one site, day 15 and later the other; the rows cover both sides of
    // that boundary as well as days 1, 29 and 31.
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("byButton");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");

    const QString early = QString::fromLatin1(EarlyMonthUrl);
    const QString late = QString::fromLatin1(LateMonthUrl);
    const QString earlyText =
        QStringLiteral("浏览器无法定位。\rParlow软件网址：www.parlow.example");
    const QString lateText = QStringLiteral("浏览器无法定位。\rParlow软件网址：orvane.example");
    QTest::newRow("14th, close box") << QDate(2024, 3, 14) << false << true << early << QString();
    QTest::newRow("14th, button") << QDate(2024, 3, 14) << true << true << early << QString();
    QTest::newRow("15th, close box") << QDate(2024, 3, 15) << false << true << late << QString();
    QTest::newRow("15th, button") << QDate(2024, 3, 15) << true << true << late << QString();
    QTest::newRow("1st, fails") << QDate(2024, 2, 1) << true << false << early << earlyText;
    QTest::newRow("14th, fails") << QDate(2024, 2, 14) << false << false << early << earlyText;
    QTest::newRow("15th, fails") << QDate(2024, 2, 15) << false << false << late << lateText;
    QTest::newRow("29th of February, fails")
        << QDate(2024, 2, 29) << true << false << late << lateText;
    QTest::newRow("31st, fails") << QDate(2024, 12, 31) << false << false << late << lateText;
}

void TestForm::closing() {
    QFETCH(QDate, today);
    QFETCH(bool, byButton);
    QFETCH(bool, opens);
    QFETCH(QString, url);
    QFETCH(QString, message);

    TRecordingMessages messages;
    TForm1 form;
    QList<QUrl> opened;
    // The clock is injected so that the day, and with it the site, does not depend on when the
    // test runs.
    form.SetClock([today] { return today; });
    form.SetUrlOpener([&](const QUrl& u) {
        opened << u;
        return opens;
    });
    bool visibleDuringMessage = false;
    // onShow runs at the moment the message is shown, capturing whether the window is still
    // visible then.
    messages.onShow = [&] { visibleDuringMessage = form.isVisible(); };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));

    if (byButton) {
        QTest::mouseClick(form.dxButton1, Qt::LeftButton);
    } else {
        // Closing through the window handle goes the way a close box does, through the window's
        // close event.
        form.windowHandle()->close();
    }

    // Exactly one site is opened per close, by either route.
    QCOMPARE(opened, QList<QUrl>{QUrl(url)});
    if (message.isEmpty()) {
        QCOMPARE(messages.shown.size(), std::size_t(0));
    } else {
        QCOMPARE(messages.shown.size(), std::size_t(1));
        QCOMPARE(messages.shown[0].text, message);
        QCOMPARE(messages.shown[0].caption, kTitle);
        QCOMPARE(messages.shown[0].icon, TMessageIcon::Warning);
        // The message must appear before the window closes, not after it.
        QVERIFY(visibleDuringMessage);
    }
    // The window closes whether or not the site opened.
    QVERIFY(!form.isVisible());
}

// A run from the window: the command gets the edits' text, the row and the direction, the
// completion message names both paths, and the keys are wiped afterwards.
void TestForm::runReportsCompletion() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("计划.txt"));
    const QString out = dir.filePath(QStringLiteral("计划.enc"));
    QFile file(in);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The input is 17 bytes: one full 16-byte block with a single byte left over for the final
    // block.
    file.write("seventeen bytes!!");
    file.close();

    TRecordingMessages messages;
    TForm1 form;
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QStringLiteral("口令"));
    // Row 7 is the Rijndael row that the size check below assumes.
    form.cbxCipher->setCurrentIndex(7);
    form.btnGo->click();
    // The run finishes on another thread, so the test polls Running() until it is done instead of
    // checking straight after the click.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].icon, TMessageIcon::None);
    QCOMPARE(messages.shown[0].caption, kTitle);
    QCOMPARE(messages.shown[0].text,
             QStringLiteral("文件") + in + QStringLiteral("\r已输出为\r") + out);
    // Rijndael (CBC): a 16-byte first block, one data block, a final block.
    QCOMPARE(QFileInfo(out).size(), 48);
    // The busy cursor must be taken off once the run ends.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // Both key buffers must compare equal to value-initialised ones, that is, zeroed after the
    // run.
    QVERIFY(form.Command().Key8() == TKeyBytes8{});
    QVERIFY(form.Command().Key16() == TKeyBytes16{});
}

// Whatever a run raises reaches the default exception report in the window's words, no file is
// written, the cursor is back to the default, the keys are wiped, and the window keeps every
// field. An output folder that may not be written is locked for the run: as root, whom no mode
// keeps out, by running as another user's file system identity.
void TestForm::failuresReachTheErrorReport_data() {
    QTest::addColumn<QString>("inName");
    QTest::addColumn<QString>("outName");
    QTest::addColumn<QString>("passphrase");
    // The folder's path is filled in only at run time, because the temporary folder's name is not
    // known in advance.
    QTest::addColumn<QString>("report");  // "%1" stands for the test's folder

    QTest::newRow("missing input file")
        << "missing.txt"
        << "out.enc"
        << "pw" << QStringLiteral("无法打开文件“%1/missing.txt”：文件不存在。");
    QTest::newRow("output folder that cannot be written")
        << "plain.txt"
        << "locked/out.enc"
        << "pw"
        << QStringLiteral(
               "无法创建文件“%1/locked/out.enc”：文件夹“%1/locked”不能写入（没有访问权限）。");
    // The emoji counts as the third character even though it takes two UTF-16 units: p is 1, w is
    // 2, the emoji is 3.
    QTest::newRow("passphrase outside GBK")
        << "plain.txt"
        << "out.enc" << QStringLiteral("pw\U0001F600")
        << QStringLiteral("钥匙密码的第 3 个字符不在 GBK 字符集中，请换用其他字符。");
}

void TestForm::failuresReachTheErrorReport() {
    QFETCH(QString, inName);
    QFETCH(QString, outName);
    QFETCH(QString, passphrase);
    QFETCH(QString, report);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("plain text");
    plain.close();
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    // The locked folder can be read and entered by everyone but written by no one.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther));
    // Another user passes through the folder and reads the input.
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(chmod(QFile::encodeName(plain.fileName()).constData(), 0644) == 0);
    const QString in = dir.filePath(inName);
    const QString out = dir.filePath(outName);

    TRecordingMessages messages;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(passphrase);
    // The run's thread takes the identity of the thread that starts it.
    const bool asAnotherUser = geteuid() == 0;
    if (asAnotherUser)
        setfsuid(65534);
    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
    if (asAnotherUser)
        setfsuid(0);

    QCOMPARE(messages.shown.size(), std::size_t(1));
    const TShownMessage& shown = messages.shown[0];
    QCOMPARE(shown.icon, TMessageIcon::Stop);
    QCOMPARE(shown.caption, kTitle);
    QCOMPARE(shown.text, QString(report).replace(QStringLiteral("%1"), dir.path()));
    // A failed run must leave no output file behind, not even a partial one.
    QVERIFY(!QFile::exists(out));
    // "plain text" is 10 bytes, so the input is unchanged.
    QCOMPARE(QFileInfo(plain.fileName()).size(), 10);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(form.Command().Key8() == TKeyBytes8{});
    QVERIFY(form.Command().Key16() == TKeyBytes16{});
    // The window stays open with every field as typed, so the user can correct one field and try
    // again.
    QVERIFY(form.isVisible());
    QCOMPARE(form.edtInFile->text(), in);
    QCOMPARE(form.edtOutFile->text(), out);
    QCOMPARE(form.edtPassphrase->text(), passphrase);
    form.hide();
}

// The keys come from the passphrase's bytes in code page 936: a run through the window under a
// plain row, whose output depends on nothing but the key and the input, writes what the row's
// procedure writes under the keys of those bytes. The DES row runs under the 8-byte key, the
// Blowfish row under the 16-byte one.
void TestForm::passphraseInCodePage936_data() {
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QByteArray>("gbk");

    // GB 2312 code points of 密 (row 35, cell 60) and 码 (row 34, cell 75).
    QTest::newRow("Chinese") << QStringLiteral("密码") << QByteArray("\xC3\xDC\xC2\xEB");
    QTest::newRow("ASCII") << QStringLiteral("abc 123") << QByteArray("abc 123");
    QTest::newRow("mixed") << QStringLiteral("a密") << QByteArray("a\xC3\xDC");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestForm::passphraseInCodePage936() {
    QFETCH(QString, passphrase);
    QFETCH(QByteArray, gbk);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("plain.txt"));
    QFile plain(in);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("the keys come from the passphrase's bytes in code page 936");
    plain.close();
    TEncryptionCommand expected;
    // The reference keys are derived from the expected code-page bytes, independently of the
    // window's own conversion of the passphrase.
    expected.DeriveKeys(TSecretBytes(gbk.constData(), static_cast<std::size_t>(gbk.size())));
    for (const int row : {0, 2}) {
        // Only unchained rows are used, so the same key and the same input always give the same
        // output.
        QVERIFY(!AlgorithmRow(row).chained);
        const QString out = dir.filePath(QStringLiteral("window%1.enc").arg(row));
        const QString reference = dir.filePath(QStringLiteral("reference%1.enc").arg(row));
        // The reference file is written by the row's procedure directly, bypassing the window.
        CryptFileRow(row, in.toStdString(), reference.toStdString(), expected.Key8(),
                     expected.Key16(), true);

        TRecordingMessages messages;
        // Only the empty-passphrase row consumes this answer; the other rows ask nothing.
        messages.answers = {true};  // encrypting under an empty passphrase is asked about
        TForm1 form;
        form.edtInFile->setText(in);
        form.edtOutFile->setText(out);
        form.edtPassphrase->setText(passphrase);
        form.cbxCipher->setCurrentIndex(row);
        form.btnGo->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
        QCOMPARE(messages.asked.size(), std::size_t(passphrase.isEmpty() ? 1 : 0));
        QCOMPARE(ReadFile(out), ReadFile(reference));
        // Non-empty output keeps the comparison from passing on two empty results.
        QVERIFY(!ReadFile(out).isEmpty());
    }
}

// The desktop's message box for a plain message and for the error report.
void TestForm::messageBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("boxIcon");

    QTest::newRow("completion, three lines")
        << QStringLiteral("文件/a/b.txt\r已输出为\r/a/c.txt") << int(TMessageIcon::None)
        << QStringLiteral("文件/a/b.txt\n已输出为\n/a/c.txt") << int(QMessageBox::NoIcon);
    QTest::newRow("error report") << QStringLiteral("Invalid file format.")
                                  << int(TMessageIcon::Stop)
                                  << QStringLiteral("Invalid file format.")
                                  << int(QMessageBox::Critical);
    // The box's plain-text format shows markup as typed instead of rendering it.
    QTest::newRow("markup shown as typed")
        << QStringLiteral("<b>x</b>") << int(TMessageIcon::None) << QStringLiteral("<b>x</b>")
        << int(QMessageBox::NoIcon);
}

void TestForm::messageBox() {
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QString, shown);
    QFETCH(int, boxIcon);

    // MakeMessageBox returns an owning pointer, so the box is freed when the test ends.
    const auto box = MakeMessageBox(kTitle, text, static_cast<TMessageIcon>(icon));
    QCOMPARE(box->windowTitle(), kTitle);
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(int(box->icon()), boxIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // The box has no parent widget.
    QVERIFY(box->parentWidget() == nullptr);
}

// However short the text, the box is wide enough for its caption and the title bar's icon and
// buttons beside it.
void TestForm::messageBoxShowsItsWholeCaption_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("one character") << QStringLiteral("x");
    QTest::newRow("short failure") << QStringLiteral("浏览器无法定位。");
}

// Very short texts are the hard case, because then only the caption sets the box's width.
void TestForm::messageBoxShowsItsWholeCaption() {
    QFETCH(QString, text);
    const auto box = MakeMessageBox(kTitle, text, TMessageIcon::None);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get(), kPatienceMs));
    QFont bold = box->font();
    // The caption is measured in bold.
    bold.setBold(true);
    const int caption = QFontMetrics(bold).horizontalAdvance(kTitle);
    // 100 pixels are allowed for the title bar's icon and buttons.
    QVERIFY2(box->width() >= caption + 100,
             qPrintable(QStringLiteral("%1 < %2 + 100").arg(box->width()).arg(caption)));
    box->hide();
}

// The title label opens the home page when clicked, and shows it by its cursor.
void TestForm::titleLabelShowsAPointingHand() {
    TForm1 form;
    // The pointing-hand cursor shows that the label acts as a link.
    QCOMPARE(form.GradientLabel1->cursor().shape(), Qt::PointingHandCursor);
}

// What a screen reader says for each field and button: a field is named and labelled by the
// label in front of it, a button by what it does. The list's name is its chosen row, as Qt
// gives it on Linux; its label comes through the relation.
void TestForm::accessibleNames_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    // An empty label means the widget is named by its own text or its purpose, and no label
    // relation is checked.
    QTest::addColumn<QString>("label");  // the label that names it, if any
    QTest::addColumn<bool>("untick");    // after the user clears the encrypt box

    QTest::newRow("edtInFile") << "edtInFile"
                               << "输入文件"
                               << "Label1" << false;
    QTest::newRow("edtOutFile") << "edtOutFile"
                                << "输出文件"
                                << "Label2" << false;
    // The list's name is its chosen row's caption, Triple DES on a fresh window.
    QTest::newRow("cbxCipher") << "cbxCipher"
                               << "Triple DES"
                               << "Label4" << false;
    QTest::newRow("edtPassphrase") << "edtPassphrase"
                                   << "钥匙密码"
                                   << "Label3" << false;
    QTest::newRow("chkEncrypt") << "chkEncrypt"
                                << "请先选择加密或解密"
                                << "" << false;
    QTest::newRow("SpeedButton1") << "SpeedButton1"
                                  << "选择输入文件"
                                  << "" << false;
    QTest::newRow("SpeedButton2") << "SpeedButton2"
                                  << "选择输出文件"
                                  << "" << false;
    // The button's accessible name drops the spaces its visible caption has between the
    // characters.
    QTest::newRow("btnGo, encrypt") << "btnGo"
                                    << "开始加密"
                                    << "" << false;
    QTest::newRow("btnGo, decrypt") << "btnGo"
                                    << "开始解密"
                                    << "" << true;
    QTest::newRow("dxButton2") << "dxButton2"
                               << "访问我们的网站"
                               << "" << false;
    QTest::newRow("dxButton1") << "dxButton1"
                               << "关闭窗口"
                               << "" << false;
}

void TestForm::accessibleNames() {
    QFETCH(QString, widget);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(bool, untick);

    TForm1 form;
    // The box starts ticked, so a single click unticks it and switches the button to decrypting.
    if (untick)
        form.chkEncrypt->click();
    QAccessibleInterface* iface =
        QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(widget));
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (!label.isEmpty()) {
        // Exactly one label relation is expected, pointing to the label in front of the field.
        const auto relations = iface->relations(QAccessible::Label);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations[0].first->object()->objectName(), label);
    }
}

// The toolkit's standard texts follow the window's language (qt6-translations-l10n).
void TestForm::toolkitTextsInChinese() {
    // The Ok button's text comes from the toolkit's translations, not from the window.
    const auto box = MakeMessageBox(kTitle, QStringLiteral("x"), TMessageIcon::None);
    QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    QFileDialog dialog;
    // Qt's own dialog is forced here, because only that one has a QDialogButtonBox the test can
    // find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    // Only the start of the Open text is compared, since the button's full text may go on after
    // it.
    QVERIFY2(buttons->button(QDialogButtonBox::Open)->text().startsWith(QStringLiteral("打开")),
             qPrintable(buttons->button(QDialogButtonBox::Open)->text()));
}

}  // namespace tessaly::test

// This macro supplies main(), which runs every test slot of TestForm.
TESSALY_QTEST_MAIN(tessaly::test::TestForm)
#include "form_test.moc"
