// What the window asks and says so that it never replaces a good file by surprise: the empty
// fields named before a run, the questions before replacing a file (never a pipe or a device),
// before encrypting under an empty passphrase and before keeping a decrypt that looks like random
// data, the hint after a failed decrypt, the strength of a weak row, the address when no browser
// starts, a close held while a link is being opened, the notice at rest while the window is
// hidden, and labels that fit the typeface in use.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ExFile1.h"
#include "app/dx_button.h"
#include "app/gradient_label.h"
#include "app/marquee_status.h"
#include "cipher/key_digest.h"
#include "procs/algorithms.h"
#include "procs/crypt_procs.h"
#include "procs/exceptions.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

TKeyBytes16 Key16(const std::string& passphrase) {
    TKeyBytes16 key{};
    DerivePassphraseKey(key, passphrase);
    return key;
}

// A passphrase other than the right one under which the file at enc, encrypted under row,
// decrypts without a format failure: its final block happens to be well-formed, so the output is
// random bytes, or under a Blowfish row the plaintext XORed with a fixed 8-byte mask. Found by
// trying, as a user might by mistake.
std::string PassesTheFinalBlock(int row, const QString& enc, const QString& scratch) {
    for (int i = 0; i < 100000; ++i) {
        const std::string candidate = "wrong " + std::to_string(i);
        try {
            const TPassphraseKeys keys(candidate);
            CryptFileRow(row, enc.toStdString(), scratch.toStdString(), keys.key8, keys.key16,
                         false);
            QFile::remove(scratch);
            return candidate;
        } catch (const ECipherException&) {
        }
    }
    return {};
}

// Runs the window's command from in to out under a passphrase, and waits for the run to end.
void RunWindow(TForm1& form, const QString& in, const QString& out) {
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QStringLiteral("口令"));
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
}

const QString kEarlier = QStringLiteral("good.txt");
const QByteArray kEarlierContent = "the good file, which a wrong passphrase must not replace\n";

}  // namespace

class TestSafety : public QObject {
    Q_OBJECT

private slots:
    void emptyFieldsAreNamed_data();
    void emptyFieldsAreNamed();
    void replaceAsksFirst_data();
    void replaceAsksFirst();
    void pipesAndDevicesAreNotAskedAbout_data();
    void pipesAndDevicesAreNotAskedAbout();
    void checksComeBeforeQuestions_data();
    void checksComeBeforeQuestions();
    void randomDecryptAsksBeforeItIsKept_data();
    void randomDecryptAsksBeforeItIsKept();
    void failedDecryptHintsAtTheKey();
    void emptyPassphraseAsksBeforeEncrypting_data();
    void emptyPassphraseAsksBeforeEncrypting();
    void weakRowsSayTheirStrength_data();
    void weakRowsSayTheirStrength();
    void linkFailureGivesTheAddress();
    void closeWaitsForTheLink_data();
    void closeWaitsForTheLink();
    void closeBoxWorksOverTheLinkFailureBox();
    void questionBoxes();
    void noticeRestsWhileHidden();
    void labelsFitTheTypeface();
};

// An empty input or output field is named before anything runs: no question, no file.
void TestSafety::emptyFieldsAreNamed_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QString>("message");
    QTest::newRow("no input") << false << true << QStringLiteral("请先选择输入文件。");
    QTest::newRow("no output") << true << false << QStringLiteral("请指定输出文件。");
    QTest::newRow("neither") << false << false << QStringLiteral("请先选择输入文件。");
}

void TestSafety::emptyFieldsAreNamed() {
    QFETCH(bool, input);
    QFETCH(bool, output);
    QFETCH(QString, message);

    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("in.txt")), "text");
    TRecordingMessages messages;
    TForm1 form;
    if (input)
        form.edtInFile->setText(dir.filePath(QStringLiteral("in.txt")));
    if (output)
        form.edtOutFile->setText(dir.filePath(QStringLiteral("out.enc")));
    form.btnGo->click();

    QVERIFY(!form.Running());
    QCOMPARE(messages.asked.size(), std::size_t(0));
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].text, message);
    QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
    QCOMPARE(messages.shown[0].caption, kTitle);
    QCOMPARE(Entries(dir), QStringList{QStringLiteral("in.txt")});
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

// An existing output is replaced only after 是, asked once when the run starts; a new one is
// not asked about. A control character in a name is shown quoted, as `ls` shows it, in the
// question and in the completion message, so that no name breaks them across lines.
void TestSafety::replaceAsksFirst_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("inName");
    QTest::addColumn<QString>("outName");
    QTest::addColumn<QString>("inShown");
    QTest::addColumn<QString>("outShown");
    const QString in = QStringLiteral("in.txt");
    const QString out = QStringLiteral("out.enc");
    QTest::newRow("exists, 否") << true << false << in << out << in << out;
    QTest::newRow("exists, 是") << true << true << in << out << in << out;
    QTest::newRow("new") << false << false << in << out << in << out;
    QTest::newRow("control characters, 否") << true << false << "in\tput.txt"
                                            << "out\nname.enc"
                                            << "in\\tput.txt"
                                            << "out\\nname.enc";
    QTest::newRow("control characters, 是") << true << true << "in\tput.txt"
                                            << "out\x1b.enc"
                                            << "in\\tput.txt"
                                            << "out\\033.enc";
}

void TestSafety::replaceAsksFirst() {
    QFETCH(bool, exists);
    QFETCH(bool, answer);
    QFETCH(QString, inName);
    QFETCH(QString, outName);
    QFETCH(QString, inShown);
    QFETCH(QString, outShown);

    QTemporaryDir dir;
    const QString in = dir.filePath(inName);
    const QString out = dir.filePath(outName);
    WriteFile(in, Text(10));
    if (exists)
        WriteFile(out, kEarlierContent);
    TRecordingMessages messages;
    messages.answers = {answer};
    TForm1 form;
    RunWindow(form, in, out);

    QCOMPARE(messages.asked.size(), std::size_t(exists ? 1 : 0));
    if (exists) {
        QCOMPARE(messages.asked[0].text,
                 dir.filePath(outShown) + QStringLiteral(" 已存在。要替换它吗？"));
        QCOMPARE(messages.asked[0].caption, kTitle);
    }
    const bool ran = !exists || answer;
    QCOMPARE(messages.shown.size(), std::size_t(ran ? 1 : 0));
    if (ran) {
        QVERIFY(messages.shown[0].text.startsWith(QStringLiteral("文件")));
        QCOMPARE(messages.shown[0].text, QStringLiteral("文件") + dir.filePath(inShown) +
                                             QStringLiteral("\r已输出为\r") +
                                             dir.filePath(outShown));
        QCOMPARE(QFileInfo(out).size(), 8 * (Text(10).size() / 8 + 1));  // Triple DES
    } else {
        QCOMPARE(ReadFile(out), kEarlierContent);
    }
    QCOMPARE(Entries(dir), (QStringList{inName, outName}));
}

// A pipe or a device is written where it stands, never replaced: the question before replacing
// a file is not asked for it. A pipe that no process reads is refused, in the window's words.
void TestSafety::pipesAndDevicesAreNotAskedAbout_data() {
    QTest::addColumn<QString>("output");  // "pipe" for a named pipe in the test's folder
    QTest::addColumn<bool>("reader");
    QTest::newRow("device") << "/dev/null" << false;
    QTest::newRow("named pipe with a reader") << "pipe" << true;
    QTest::newRow("named pipe that no process reads") << "pipe" << false;
}

void TestSafety::pipesAndDevicesAreNotAskedAbout() {
    QFETCH(QString, output);
    QFETCH(bool, reader);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.txt"));
    WriteFile(in, Text(10));
    QString out = output;
    if (output == QStringLiteral("pipe")) {
        out = dir.filePath(QStringLiteral("pipe"));
        QVERIFY(mkfifo(QFile::encodeName(out).constData(), 0600) == 0);
    }
    // The reader is open before the run starts, and takes what comes until the run has ended.
    const int readEnd =
        reader ? open(QFile::encodeName(out).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    QVERIFY(!reader || readEnd >= 0);
    std::atomic<bool> over{false};
    std::size_t received = 0;
    std::thread drain;
    if (reader) {
        drain = std::thread([&] {
            char buffer[4096];
            while (true) {
                const ssize_t got = read(readEnd, buffer, sizeof buffer);
                if (got > 0)
                    received += static_cast<std::size_t>(got);
                else if (over)
                    break;
                else
                    QThread::msleep(1);
            }
        });
    }
    TRecordingMessages messages;
    messages.answers = {true};
    TForm1 form;
    RunWindow(form, in, out);
    over = true;
    if (drain.joinable())
        drain.join();
    if (readEnd >= 0)
        close(readEnd);

    QCOMPARE(messages.asked.size(), std::size_t(0));
    QCOMPARE(messages.shown.size(), std::size_t(1));
    if (output == QStringLiteral("pipe") && !reader) {
        QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
        QCOMPARE(messages.shown[0].text, QStringLiteral("无法创建文件“") + out +
                                             QStringLiteral("”：没有进程在读取这个管道。"));
    } else {
        QCOMPARE(messages.shown[0].text,
                 QStringLiteral("文件") + in + QStringLiteral("\r已输出为\r") + out);
    }
    if (reader)
        QCOMPARE(received, std::size_t(8 * (Text(10).size() / 8 + 1)));  // Triple DES
}

// What needs no question is refused before any is asked: an output that is the input however
// it is spelt, an output that is a folder, and a missing input. The run is set up so that it
// would otherwise ask both questions (an empty passphrase, an existing output); nothing changes.
void TestSafety::checksComeBeforeQuestions_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("named");  // in the message
    auto row = [](const char* name, const char* input, const char* output, const char* named) {
        QTest::newRow(name) << QString::fromUtf8(input) << QString::fromUtf8(output)
                            << QString::fromUtf8(named);
    };
    row("same path", "in.txt", "in.txt", "in.txt");
    row("symbolic link", "in.txt", "link.txt", "link.txt");
    row("hard link", "in.txt", "hard.txt", "hard.txt");
    row("through ..", "in.txt", "sub/../in.txt", "in.txt");
    row("relative and absolute", "in.txt", "./sub/../in.txt", "in.txt");
    row("a folder", "in.txt", "sub", "sub");
    row("missing input", "none.txt", "old.txt", "none.txt");
    row("a folder as input", "sub", "old.txt", "sub");
}

void TestSafety::checksComeBeforeQuestions() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, named);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.txt"));
    WriteFile(in, Text(10));
    WriteFile(dir.filePath(QStringLiteral("old.txt")), kEarlierContent);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(in, dir.filePath(QStringLiteral("link.txt"))));
    QVERIFY(::link(QFile::encodeName(in).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("hard.txt"))).constData()) == 0);
    const QStringList entries = Entries(dir);

    TRecordingMessages messages;
    messages.answers = {true, true};
    TForm1 form;
    form.edtInFile->setText(dir.filePath(input));
    // A path as typed: "./" spellings relative to the current folder.
    if (output.startsWith(QStringLiteral("./"))) {
        QVERIFY(QDir::setCurrent(dir.path()));
        form.edtOutFile->setText(output);
    } else {
        form.edtOutFile->setText(dir.filePath(output));
    }
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);
    QDir::setCurrent(QDir::tempPath());

    QCOMPARE(messages.asked.size(), std::size_t(0));
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
    QVERIFY2(messages.shown[0].text.contains(named), qPrintable(messages.shown[0].text));
    QCOMPARE(ReadFile(in), Text(10));
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("old.txt"))), kEarlierContent);
    QCOMPARE(Entries(dir), entries);
}

// A decrypt under a wrong passphrase that passes the final block's check gives random bytes, or
// under a Blowfish row the text XORed with a fixed 8-byte mask, still text-like in its byte
// statistics: either is kept only after 是; after 否 the earlier file stays and nothing else is
// left. The right passphrase asks nothing about the content.
void TestSafety::randomDecryptAsksBeforeItIsKept_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("wrongPassphrase");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<bool>("keep");
    QTest::newRow("wrong, earlier file, 否") << 7 << true << true << false;
    QTest::newRow("wrong, earlier file, 是") << 7 << true << true << true;
    QTest::newRow("wrong, new file, 否") << 7 << true << false << false;
    QTest::newRow("right, earlier file") << 7 << false << true << false;
    QTest::newRow("Blowfish, wrong, new file, 否") << 0 << true << false << false;
    QTest::newRow("Blowfish, wrong, new file, 是") << 0 << true << false << true;
    QTest::newRow("Blowfish, right, new file") << 0 << false << false << false;
    QTest::newRow("Blowfish (CBC), wrong, new file, 否") << 1 << true << false << false;
    QTest::newRow("Blowfish (CBC), right, new file") << 1 << false << false << false;
}

void TestSafety::randomDecryptAsksBeforeItIsKept() {
    QFETCH(int, row);
    QFETCH(bool, wrongPassphrase);
    QFETCH(bool, earlier);
    QFETCH(bool, keep);

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString enc = dir.filePath(QStringLiteral("plain.enc"));
    const QString out = dir.filePath(kEarlier);
    const QByteArray text = Text(300);
    WriteFile(plain, text);
    {
        const TPassphraseKeys right("right");
        CryptFileRow(row, plain.toStdString(), enc.toStdString(), right.key8, right.key16, true);
    }
    QFile::remove(plain);
    const std::string wrong =
        PassesTheFinalBlock(row, enc, dir.filePath(QStringLiteral("scratch")));
    QVERIFY(!wrong.empty());
    if (earlier)
        WriteFile(out, kEarlierContent);

    TRecordingMessages messages;
    // The replace question first, when there is a file to replace; then the content's.
    messages.answers = earlier ? std::vector<bool>{true, keep} : std::vector<bool>{keep};
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    form.edtInFile->setText(enc);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QString::fromStdString(wrongPassphrase ? wrong : "right"));
    form.cbxCipher->setCurrentIndex(row);
    QTest::mouseClick(form.chkEncrypt, Qt::LeftButton);
    QVERIFY(!form.chkEncrypt->isChecked());
    QTest::mouseClick(form.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    const std::size_t replaceQuestions = earlier ? 1 : 0;
    QCOMPARE(messages.asked.size(), replaceQuestions + (wrongPassphrase ? 1 : 0));
    if (wrongPassphrase) {
        const TShownMessage& question = messages.asked.back();
        const QString looks = row <= 1 ? QStringLiteral("输出内容看起来不是任何已知类型的数据")
                                       : QStringLiteral("输出内容看起来是随机数据");
        QCOMPARE(question.text, looks +
                                    QStringLiteral("：钥匙密码或加密算法可能不对。仍然保存为 ") +
                                    out + QStringLiteral(" 吗？"));
        QCOMPARE(question.icon, TMessageIcon::Warning);
        QCOMPARE(question.caption, kTitle);
    }
    const bool kept = !wrongPassphrase || keep;
    QCOMPARE(messages.shown.size(), std::size_t(kept ? 1 : 0));  // the completion message
    if (!wrongPassphrase) {
        QCOMPARE(ReadFile(out), text);
    } else if (keep) {
        QVERIFY(ReadFile(out) != kEarlierContent);
        QVERIFY(ReadFile(out).size() > 1000);
    } else if (earlier) {
        QCOMPARE(ReadFile(out), kEarlierContent);
    }
    QStringList entries{QStringLiteral("plain.enc")};
    if (earlier || kept)
        entries.prepend(kEarlier);
    QCOMPARE(Entries(dir), entries);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(form.Command().Key16() == TKeyBytes16{});
    form.hide();
}

// "Invalid file format." after a decrypt is followed by a hint at the likely cause, in the same
// box; the earlier output stays.
void TestSafety::failedDecryptHintsAtTheKey() {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("short.enc"));
    const QString out = dir.filePath(kEarlier);
    WriteFile(in, "12345");
    WriteFile(out, kEarlierContent);
    TRecordingMessages messages;
    messages.answers = {true};
    TForm1 form;
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QStringLiteral("口令"));
    form.chkEncrypt->setChecked(false);
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].text,
             QStringLiteral("Invalid file format.\r钥匙密码或加密算法可能与加密时不同。"));
    QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
    QCOMPARE(ReadFile(out), kEarlierContent);
}

// Encrypting under an empty passphrase is asked about once; decrypting under one is not (old
// files may use it).
void TestSafety::emptyPassphraseAsksBeforeEncrypting_data() {
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("answer");
    QTest::newRow("encrypt, 否") << true << false;
    QTest::newRow("encrypt, 是") << true << true;
    QTest::newRow("decrypt") << false << false;
}

void TestSafety::emptyPassphraseAsksBeforeEncrypting() {
    QFETCH(bool, encrypt);
    QFETCH(bool, answer);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    WriteFile(in, Text(5));
    if (!encrypt) {
        const TKeyBytes16 empty = Key16("");
        TripleDesCryptFile(in.toStdString(), (in + QStringLiteral(".enc")).toStdString(), empty,
                           true);
        QVERIFY(QFile::remove(in));
        QVERIFY(QFile::rename(in + QStringLiteral(".enc"), in));
    }
    TRecordingMessages messages;
    messages.answers = {answer};
    TForm1 form;
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.chkEncrypt->setChecked(encrypt);
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    QCOMPARE(messages.asked.size(), std::size_t(encrypt ? 1 : 0));
    if (encrypt) {
        QCOMPARE(messages.asked[0].text,
                 QStringLiteral("钥匙密码为空：任何人不用密码都能解密输出的文件。仍然加密吗？"));
        QCOMPARE(messages.asked[0].icon, TMessageIcon::Warning);
    }
    const bool ran = !encrypt || answer;
    QCOMPARE(QFile::exists(out), ran);
    QCOMPARE(messages.shown.size(), std::size_t(ran ? 1 : 0));
    if (!encrypt)
        QCOMPARE(ReadFile(out), Text(5));
}

// After encrypting under a Blowfish or DES row, the completion message says what the row
// really protects, as tessaly-cli's warning does; the other rows, and decrypting, add nothing.
void TestSafety::weakRowsSayTheirStrength_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("warning");  // empty: none

    const QString none =
        QStringLiteral("无：每个密钥只相当于固定的 64 位异或，不用钥匙密码也能解开");
    const QString weak = QStringLiteral("弱：56 位密钥，暴力破解几小时即可找到");
    const auto warning = [](const char* caption, const QString& strength) {
        return QStringLiteral(
                   "警告：“%1”几乎起不到保护作用（%2）。推荐使用 Triple DES 或 "
                   "Rijndael，安全得多。")
            .arg(QString::fromLatin1(caption), strength);
    };
    QTest::newRow("Blowfish") << 0 << true << warning("Blowfish", none);
    QTest::newRow("Blowfish (CBC)") << 1 << true << warning("Blowfish (CBC)", none);
    QTest::newRow("DES") << 2 << true << warning("DES", weak);
    QTest::newRow("DES (CBC)") << 3 << true << warning("DES (CBC)", weak);
    QTest::newRow("Triple DES") << 4 << true << QString();
    QTest::newRow("Triple DES (CBC)") << 5 << true << QString();
    QTest::newRow("Rijndael") << 6 << true << QString();
    QTest::newRow("Rijndael (CBC)") << 7 << true << QString();
    QTest::newRow("DES, decrypt") << 2 << false << QString();
}

void TestSafety::weakRowsSayTheirStrength() {
    QFETCH(int, row);
    QFETCH(bool, encrypt);
    QFETCH(QString, warning);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    if (encrypt) {
        WriteFile(in, QByteArray(64, 'x'));
    } else {
        const QString plain = dir.filePath(QStringLiteral("plain.bin"));
        WriteFile(plain, QByteArray(64, 'x'));
        TKeyBytes8 key{};
        DerivePassphraseKey(key, "pw");
        DesCryptFile(plain.toStdString(), in.toStdString(), key, true);
    }
    TRecordingMessages messages;
    TForm1 form;
    form.edtInFile->setText(in);
    form.edtOutFile->setText(out);
    form.edtPassphrase->setText(QStringLiteral("pw"));
    form.cbxCipher->setCurrentIndex(row);
    form.chkEncrypt->setChecked(encrypt);
    form.btnGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Running(), kPatienceMs);

    QCOMPARE(messages.shown.size(), std::size_t(1));
    QString expected = QStringLiteral("文件") + in + QStringLiteral("\r已输出为\r") + out;
    if (!warning.isEmpty())
        expected += QLatin1Char('\r') + warning;
    QCOMPARE(messages.shown[0].text, expected);
    QCOMPARE(messages.shown[0].icon,
             warning.isEmpty() ? TMessageIcon::None : TMessageIcon::Warning);
}

// When no browser starts, the visit button and the title band give the address, as closing
// does; the box leaves the window's close box working.
void TestSafety::linkFailureGivesTheAddress() {
    TRecordingMessages messages;
    TForm1 form;
    form.SetUrlOpener([](const QUrl&) { return false; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QTest::mouseClick(form.dxButton2, Qt::LeftButton);
    QTest::mouseClick(form.GradientLabel1, Qt::LeftButton);

    QCOMPARE(messages.shown.size(), std::size_t(2));
    for (const TShownMessage& shown : messages.shown) {
        QCOMPARE(shown.text,
                 QStringLiteral("浏览器无法定位。\rParlow软件网址：www.orvane.example"));
        QCOMPARE(shown.modality, TMessageModality::CloseBoxesOpen);
        QCOMPARE(shown.icon, TMessageIcon::Warning);
    }
    QVERIFY(form.isVisible());
    form.SetUrlOpener([](const QUrl&) { return true; });
    form.hide();
}

// A close while the home page is being opened, or while its failure is shown, waits for the
// link and is then carried out: the failure is read with the window still there, then the
// window closes as ever, opening the closing site.
void TestSafety::closeWaitsForTheLink_data() {
    QTest::addColumn<bool>("duringOpener");
    QTest::newRow("during the opener") << true;
    QTest::newRow("during the failure box") << false;
}

void TestSafety::closeWaitsForTheLink() {
    QFETCH(bool, duringOpener);

    TRecordingMessages messages;
    TForm1 form;
    form.SetClock([] { return QDate(2024, 5, 1); });
    QList<QUrl> opened;
    form.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        if (url == QUrl(QString::fromLatin1(HomePageUrl))) {
            if (duringOpener)
                form.windowHandle()->close();
            return false;
        }
        return true;
    });
    bool visibleAfterClose = false;
    messages.onShow = [&] {
        if (!duringOpener)
            form.windowHandle()->close();
        visibleAfterClose = form.isVisible();
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QTest::mouseClick(form.dxButton2, Qt::LeftButton);

    QVERIFY(visibleAfterClose);
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(opened, (QList<QUrl>{QUrl(QString::fromLatin1(HomePageUrl)),
                                  QUrl(QString::fromLatin1(EarlyMonthUrl))}));
    QVERIFY(!form.isVisible());
}

// With the desktop's own box: the close box of the window, clicked while the link's failure is
// shown, closes the window once the box is dismissed.
void TestSafety::closeBoxWorksOverTheLinkFailureBox() {
    TForm1 form;
    form.SetClock([] { return QDate(2024, 5, 20); });
    QList<QUrl> opened;
    form.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return url != QUrl(QString::fromLatin1(HomePageUrl));
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));

    bool closedEarly = true;
    QMessageBox* shownBox = nullptr;
    QTimer::singleShot(200, &form, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                shownBox = box;
        }
        form.windowHandle()->close();
        closedEarly = !form.isVisible();
        if (shownBox)
            shownBox->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(form.dxButton2, Qt::LeftButton);

    QVERIFY(shownBox != nullptr);
    QVERIFY(!closedEarly);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kPatienceMs);
    QCOMPARE(opened, (QList<QUrl>{QUrl(QString::fromLatin1(HomePageUrl)),
                                  QUrl(QString::fromLatin1(LateMonthUrl))}));
}

// The desktop's question box: 是 and 否, 否 the default and the answer of Escape.
void TestSafety::questionBoxes() {
    const auto box = MakeQuestionBox(kTitle, QStringLiteral("a.txt 已存在。要替换它吗？"),
                                     TMessageIcon::Question);
    QCOMPARE(box->windowTitle(), kTitle);
    QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("否"));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->escapeButton(), static_cast<QAbstractButton*>(box->button(QMessageBox::No)));
    QCOMPARE(box->button(QMessageBox::Ok), nullptr);

    QTimer::singleShot(100, box.get(), [&] { QTest::keyClick(box.get(), Qt::Key_Return); });
    QCOMPARE(box->exec(), int(QMessageBox::No));
}

// The notice's timer stops while the window is minimised or hidden, and the caption goes on
// from where it stood.
void TestSafety::noticeRestsWhileHidden() {
    TForm1 form;
    form.SetUrlOpener([](const QUrl&) { return true; });
    TRzMarqueeStatus* notice = form.RzMarqueeStatus1;
    QVERIFY(!notice->Scrolling());  // not yet shown
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    QVERIFY(notice->Scrolling());
    QTRY_VERIFY_WITH_TIMEOUT(notice->TextLeft() < 0, kPatienceMs);

    form.setWindowState(Qt::WindowMinimized);
    QVERIFY(!notice->Scrolling());
    const int left = notice->TextLeft();
    QTest::qWait(350);
    QCOMPARE(notice->TextLeft(), left);

    form.setWindowState(Qt::WindowNoState);
    QVERIFY(notice->Scrolling());
    QCOMPARE(notice->TextLeft(), left);
    QTRY_VERIFY_WITH_TIMEOUT(notice->TextLeft() < left, kPatienceMs);

    form.hide();
    QVERIFY(!notice->Scrolling());
}

// The labels sized to their text keep their designed width in the designed typeface, grow with
// a wider one as far as the panel allows, and draw a text wider still smaller, never cut.
void TestSafety::labelsFitTheTypeface() {
    TForm1 form;
    QLabel* label = form.Label5;
    const QRect designed(205, 78, 261, 13);
    const int panelRight = form.Panel1->contentsRect().right() + 1;
    for (int pixels : {13, 15, 16, 22, 13}) {
        QFont font = form.font();
        font.setPixelSize(pixels);
        label->setFont(font);
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(label->width() >= needed,
                 qPrintable(
                     QStringLiteral("%1 px: %2 < %3").arg(pixels).arg(label->width()).arg(needed)));
        QVERIFY(label->geometry().right() < panelRight);
        QCOMPARE(label->pos(), designed.topLeft());
        if (needed <= designed.width())
            QCOMPARE(label->geometry(), designed);
    }
    // At the designed size the text fits the designed width.
    QCOMPARE(label->geometry(), designed);
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestSafety)
#include "safety_test.moc"
