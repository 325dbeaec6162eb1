// The catalog of the procedures' failures in each of its languages: every kind has its English
// text (what() and tessaly-cli's source text), a translation of every text it uses in
// tessaly-cli's Chinese catalog (po/zh_CN.po, read as the program's catalog is built from it),
// and the window's own Chinese words, which the window's error report shows for it.
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/failure_texts.h"
#include "procs/exceptions.h"
#include "procs/failures.h"
#include "tests/app/app_test_support.h"

namespace tessaly::test {
namespace {

// A .po file's translations: each msgid with its msgstr, escapes undone; obsolete entries and
// the header left out.
std::map<std::string, std::string> ReadCatalog(const std::string& path) {
    std::map<std::string, std::string> catalog;
    std::ifstream file(path);
    std::string line, id, str;
    std::string* field = nullptr;
    const auto unquote = [](const std::string& quoted) {
        std::string text;
        for (std::size_t at = quoted.find('"') + 1; at + 1 < quoted.size(); ++at) {
            if (quoted[at] == '\\' && at + 2 < quoted.size()) {
                const char c = quoted[++at];
                text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                text += quoted[at];
            }
        }
        return text;
    };
    const auto finish = [&] {
        if (!id.empty())
            catalog[id] = str;
        id.clear();
        str.clear();
        field = nullptr;
    };
    while (std::getline(file, line)) {
        if (line.starts_with("msgid ")) {
            finish();
            field = &id;
            *field = unquote(line);
        } else if (line.starts_with("msgstr ")) {
            field = &str;
            *field = unquote(line);
        } else if (line.starts_with("\"") && field) {
            *field += unquote(line);
        } else if (line.empty()) {
            finish();
        }
    }
    finish();
    return catalog;
}

const std::map<std::string, std::string>& ChineseCatalog() {
    static const std::map<std::string, std::string> catalog =
        ReadCatalog(TESSALY_PO_DIR "/zh_CN.po");
    return catalog;
}

// Every text that ChineseText looked up, and those the catalog does not translate.
std::set<std::string> lookedUp;
std::set<std::string> untranslated;

const char* ChineseText(const char* text) {
    lookedUp.insert(text);
    const auto found = ChineseCatalog().find(text);
    if (found == ChineseCatalog().end() || found->second.empty()) {
        untranslated.insert(text);
        return text;
    }
    return found->second.c_str();
}

bool HasCjk(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// A name with a control character, which every language shows quoted as `ls` does.
const std::string kPath = "/home/ann/plan\n.doc";
const std::string kShownPath = "/home/ann/plan\\n.doc";

// Failures of the kind: each action, and each variant of the kind's details.
std::vector<TFailure> Samples(TFailureKind kind) {
    std::vector<TFailure> variants;
    const TFailure base{.kind = kind,
                        .error = 0,
                        .folder = "/srv/shared",
                        .user = "nobody",
                        .fileType = TFileType::File,
                        .number = 5,
                        .reason = "The system says no"};
    variants.push_back(base);
    for (const int error : {EACCES, EPERM, EROFS, EIO, ENXIO}) {
        TFailure caused = base;
        caused.error = error;
        variants.push_back(caused);
    }
    for (const TFileType type : {TFileType::File, TFileType::NamedPipe, TFileType::Socket,
                                 TFileType::Device, TFileType::Folder}) {
        for (const bool shared : {false, true}) {
            TFailure owned = base;
            owned.fileType = type;
            owned.folder = shared ? base.folder : std::string();
            variants.push_back(owned);
        }
    }
    std::vector<TFailure> samples;
    for (const TFileAction action : {TFileAction::None, TFileAction::Open, TFileAction::Create,
                                     TFileAction::Read, TFileAction::Write}) {
        for (TFailure failure : variants) {
            failure.action = action;
            failure.path = action == TFileAction::None ? std::string() : kPath;
            samples.push_back(failure);
        }
    }
    return samples;
}

QString Describe(const TFailure& failure) {
    return QStringLiteral("kind %1, action %2, error %3, type %4, folder \"%5\"")
        .arg(static_cast<int>(failure.kind))
        .arg(static_cast<int>(failure.action))
        .arg(failure.error)
        .arg(static_cast<int>(failure.fileType))
        .arg(QString::fromStdString(failure.folder));
}

}  // namespace

class TestCatalog : public QObject {
    Q_OBJECT

private slots:
    void kindsAreListedInOrder();
    void everyKindHasItsTexts();
    void kindsReadApart();
    void windowReportShowsTheChineseText();
    void invalidFileFormatStaysAsItIs();
};

// kAllFailureKinds holds each kind once, in the enumeration's order, so a kind added to the
// enumeration but not to the list fails its static_assert or this.
void TestCatalog::kindsAreListedInOrder() {
    for (std::size_t i = 0; i < std::size(kAllFailureKinds); ++i)
        QCOMPARE(static_cast<std::size_t>(kAllFailureKinds[i]), i);
}

void TestCatalog::everyKindHasItsTexts() {
    QVERIFY(!ChineseCatalog().empty());
    for (const TFailureKind kind : kAllFailureKinds) {
        for (const TFailure& failure : Samples(kind)) {
            const QString what = Describe(failure);
            const bool ofFile = failure.action != TFileAction::None;

            // English: whole, in ASCII, the file named in double quotes.
            const std::string english = FailureText(failure);
            QVERIFY2(!english.empty(), qPrintable(what));
            QVERIFY2(english.find("{}") == std::string::npos, english.c_str());
            QVERIFY2(std::all_of(english.begin(), english.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7F; }),
                     english.c_str());
            if (ofFile) {
                QVERIFY2(english.find("\"" + kShownPath + "\". ") != std::string::npos,
                         english.c_str());
            }

            // tessaly-cli in Chinese: every text it looks up is translated.
            untranslated.clear();
            const QString cli = QString::fromStdString(FailureText(failure, ChineseText));
            // (The message is built whether or not the check fails.)
            QVERIFY2(untranslated.empty(),
                     qPrintable(what + QStringLiteral(": untranslated \"") +
                                QString::fromStdString(
                                    untranslated.empty() ? std::string() : *untranslated.begin()) +
                                QStringLiteral("\"")));
            // Other, of no file, is the system's words alone, as a sentence.
            if (ofFile || failure.kind != TFailureKind::Other)
                QVERIFY2(HasCjk(cli), qPrintable(cli));
            QVERIFY2(cli.endsWith(QStringLiteral("。")), qPrintable(cli));
            QVERIFY2(!cli.contains(QStringLiteral("{}")), qPrintable(cli));
            if (ofFile) {
                QVERIFY2(
                    cli.contains(QStringLiteral("“%1”").arg(QString::fromStdString(kShownPath))),
                    qPrintable(cli));
            }

            // The window: its own words, the name quoted as tessaly-cli quotes it.
            const QString window = WindowFailureText(failure);
            QVERIFY2(HasCjk(window), qPrintable(window));
            QVERIFY2(window.endsWith(QStringLiteral("。")), qPrintable(window));
            QVERIFY2(
                !window.contains(QStringLiteral("{}")) && !window.contains(QStringLiteral("%1")),
                qPrintable(window));
            QVERIFY2(!window.contains(QLatin1Char('\n')), qPrintable(window));
            if (ofFile) {
                QVERIFY2(
                    window.contains(QStringLiteral("“%1”").arg(QString::fromStdString(kShownPath))),
                    qPrintable(window));
            }
            if (failure.kind == TFailureKind::OthersFile ||
                failure.kind == TFailureKind::ReadOnlyFolder) {
                QVERIFY2(window.contains(QStringLiteral("“")), qPrintable(window));
            }
            if (failure.kind == TFailureKind::NotUtf8 || failure.kind == TFailureKind::OutsideGbk) {
                // The position, never the passphrase.
                QVERIFY2(cli.contains(QStringLiteral(" 5 ")), qPrintable(cli));
                QVERIFY2(window.contains(QStringLiteral(" 5 ")), qPrintable(window));
            }
        }
    }
    // Every English text of the catalog that a failure uses is one that tessaly-cli's catalog
    // has: the texts looked up cover each kind's.
    QVERIFY(lookedUp.size() >= std::size(kAllFailureKinds));
}

// No two kinds say the same in any language, so no kind borrows another's words.
void TestCatalog::kindsReadApart() {
    std::set<std::string> english, cli;
    std::set<QString> window;
    for (const TFailureKind kind : kAllFailureKinds) {
        const TFailure failure{.kind = kind,
                               .error = ENXIO,
                               .folder = "/srv/shared",
                               .user = "nobody",
                               .number = 5,
                               .action = TFileAction::Create,
                               .path = kPath};
        english.insert(FailureText(failure));
        cli.insert(FailureText(failure, ChineseText));
        window.insert(WindowFailureText(failure));
    }
    QCOMPARE(english.size(), std::size(kAllFailureKinds));
    QCOMPARE(cli.size(), std::size(kAllFailureKinds));
    QCOMPARE(window.size(), std::size(kAllFailureKinds));
}

// Whatever raises a failure of the catalog reaches the window's error report in the window's
// words, with the stop icon, under the program's title; its English text is not shown.
void TestCatalog::windowReportShowsTheChineseText() {
    for (const TFailureKind kind : kAllFailureKinds) {
        for (const TFailure& failure :
             {TFailure{.kind = kind, .error = EACCES, .number = 2}, TFailure{.kind = kind,
                                                                    .error = EROFS,
                                                                    .folder = "/srv/shared",
                                                                    .user = "nobody",
                                                                    .action = TFileAction::Open,
                                                                    .path = kPath}}) {
            TRecordingMessages messages;
            Application().Dispatch([&] { throw EFailure(failure); });
            QCOMPARE(messages.shown.size(), std::size_t(1));
            QCOMPARE(messages.shown[0].text, WindowFailureText(failure));
            QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
            QCOMPARE(messages.shown[0].caption, kTitle);
            if (kind != TFailureKind::Other) {  // which carries the system's own words
                QVERIFY(
                    !messages.shown[0].text.contains(QString::fromStdString(FailureText(failure))));
            }
        }
    }
    // The file layer's own exceptions are failures of the catalog too.
    TRecordingMessages messages;
    Application().Dispatch([] { throw EFOpenError(kPath, ENOENT); });
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(
        messages.shown[0].text,
        QStringLiteral("无法打开文件“%1”：文件不存在。").arg(QString::fromStdString(kShownPath)));
}

// The legacy tool's own text stays in its words.
void TestCatalog::invalidFileFormatStaysAsItIs() {
    TRecordingMessages messages;
    Application().Dispatch([] { throw ECipherException(); });
    QCOMPARE(messages.shown.size(), std::size_t(1));
    QCOMPARE(messages.shown[0].text, QStringLiteral("Invalid file format."));
    QCOMPARE(messages.shown[0].icon, TMessageIcon::Stop);
}

}  // namespace tessaly::test

TESSALY_QTEST_MAIN(tessaly::test::TestCatalog)
#include "catalog_test.moc"
