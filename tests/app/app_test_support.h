// Helpers of the window's Qt Test suites: a main() that makes the program's application object,
// reading and writing whole files, lines of text, a message service that records instead of
// showing, and scripted answers for the file dialogs.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/file_dialog.h"

namespace tessaly::test {

inline const QString kTitle = QStringLiteral("Orvane万能文件加密/解密器");

// How long a test waits for what comes in its own time (a window shown, a run's step or end, a
// child process) before it fails: long enough for a machine busy with other builds and for the
// sanitizers, since a wait that is met ends at once.
inline constexpr int kPatienceMs = 30000;

struct TShownMessage {
    QString caption;
    QString text;
    TMessageIcon icon;
    TMessageModality modality = TMessageModality::Application;
};

// A file's bytes: written whole (failing the test otherwise), or read whole ("" when it cannot be).
inline void WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines of text, as a document might hold.
inline QByteArray Text(int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "Line " + QByteArray::number(i) + " of the quarterly report, kept in plain text.\n";
    return text;
}

// Every entry of the folder, hidden ones included, by name.
inline QStringList Entries(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Takes the place of the message box while it exists. Questions are recorded apart and answered
// from answers, in order; once those run out, with the box's default, 否.
class TRecordingMessages final : public TMessageService {
public:
    TRecordingMessages() { Application().SetMessageService(this); }
    TRecordingMessages(const TRecordingMessages&) = delete;
    TRecordingMessages& operator=(const TRecordingMessages&) = delete;
    ~TRecordingMessages() override { Application().SetMessageService(nullptr); }

    void Show(const QString& caption, const QString& text, TMessageIcon icon,
              TMessageModality modality) override {
        shown.push_back({caption, text, icon, modality});
        if (onShow)
            onShow();
    }

    bool Ask(const QString& caption, const QString& text, TMessageIcon icon) override {
        asked.push_back({caption, text, icon});
        if (onAsk)
            onAsk();
        return asked.size() <= answers.size() && answers[asked.size() - 1];
    }

    std::vector<TShownMessage> shown;
    std::function<void()> onShow;  // runs while the message would be on the screen
    std::vector<TShownMessage> asked;
    std::vector<bool> answers;    // true for 是
    std::function<void()> onAsk;  // runs while the question would be on the screen
};

// Answers the file dialogs while it exists, one answer per dialog shown (nothing = cancel), and
// records the name each dialog opened with.
class TScriptedFileDialogs {
public:
    explicit TScriptedFileDialogs(std::vector<std::optional<QString>> answers)
        : answers_(std::move(answers)) {
        TFileDialog::SetPrompt([this](TFileDialog::TKind kind, const QString& initialName) {
            asked.push_back({kind, initialName});
            std::optional<QString> answer;
            if (next_ < answers_.size())
                answer = answers_[next_++];
            return answer;
        });
    }
    TScriptedFileDialogs(const TScriptedFileDialogs&) = delete;
    TScriptedFileDialogs& operator=(const TScriptedFileDialogs&) = delete;
    ~TScriptedFileDialogs() { TFileDialog::SetPrompt({}); }

    std::vector<std::pair<TFileDialog::TKind, QString>> asked;

private:
    std::vector<std::optional<QString>> answers_;
    std::size_t next_ = 0;
};

}  // namespace tessaly::test

// A test program whose QApplication is the program's own application object.
#define TESSALY_QTEST_MAIN(TestClass)                  \
    int main(int argc, char** argv) {                  \
        tessaly::TApplication application(argc, argv); \
        application.SetTitle(tessaly::test::kTitle);   \
        TestClass test;                                \
        return QTest::qExec(&test, argc, argv);        \
    }
