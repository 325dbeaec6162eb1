// The application object: the program's title, its message boxes, the screen cursor, and the
// default exception report that every exception leaving an event handler ends in.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <memory>
#include <utility>

class QMessageBox;

namespace tessaly {

enum class TMessageIcon { None, Stop, Warning, Question };

// How a message box holds the program's windows while it is shown: the toolkit's usual way,
// which ignores every other window (its close box included); or one that lets the windows take
// a close, which they hold until the message is dismissed, and nothing else.
enum class TMessageModality { Application, CloseBoxesOpen };

// Shows a modal message and returns when the user has dismissed it. The application shows every
// message through one such service; tests put a recorder in its place.
class TMessageService {
public:
    virtual ~TMessageService() = default;
    // Lines of the text are separated by carriage returns.
    virtual void Show(const QString& caption, const QString& text, TMessageIcon icon,
                      TMessageModality modality) = 0;
    // A question with the buttons 是 and 否, 否 the default; true for 是.
    virtual bool Ask(const QString& caption, const QString& text, TMessageIcon icon) = 0;
};

// The width a window needs for the desktop to show its whole caption in the title bar.
int CaptionWidth(const QWidget& window, const QString& caption);

// The desktop's message box for a message: no owner window (so centred on the screen), the
// caption, the icon, a single OK button, and the text with each carriage return as a line break.
// It is wide enough for the whole caption, however short the text.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& caption, const QString& text,
                                            TMessageIcon icon);

// The same box for a question: the buttons 是 and 否, 否 the default and the answer of Escape.
std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& caption, const QString& text,
                                             TMessageIcon icon);

class TApplication : public QApplication {
    Q_OBJECT
public:
    // Only one may exist. Also makes "宋体" fall back to an installed CJK typeface, and loads the
    // toolkit's own Chinese translations, so that standard buttons and dialogs read in Chinese.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The caption of every message the program shows.
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    // Replaces the message service; nullptr puts the desktop's message box back. Not owned.
    void SetMessageService(TMessageService* service);

    // A plain message: no icon unless given, one OK button, the title as caption.
    void ShowMessage(const QString& text,
                     TMessageModality modality = TMessageModality::Application);
    void ShowMessage(const QString& text, TMessageIcon icon,
                     TMessageModality modality = TMessageModality::Application);

    // A refusal in the program's own words: the stop icon, one OK button, the text as it stands.
    void ShowError(const QString& text);

    // A question with 是 and 否, the title as caption; true for 是.
    bool Ask(const QString& text, TMessageIcon icon = TMessageIcon::Question);

    // The default exception report: the title as caption, the stop icon, one OK button, and for
    // a failure of the catalog's kinds the window's words for it (WindowFailureText); for any
    // other exception its message, with a full stop appended when its last character comes
    // after ".".
    void ShowException(const std::exception& exception);

    // The screen cursor, over every window of the program: busy, or back to the default, which
    // leaves the choice to each control.
    void SetBusyCursor();
    void SetDefaultCursor();

    // Runs an event handler. An exception that leaves it stops here and goes to the default
    // exception report, so that none ever unwinds through the toolkit's code.
    template <class Handler>
    void Dispatch(Handler&& handler) noexcept {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& exception) {
            ShowException(exception);
        } catch (...) {
            ShowUnknownException();
        }
    }

    // Delivers every event; the last line of defence for an event handler that was not run
    // through Dispatch.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ShowUnknownException() noexcept;

    QString title_;
    TMessageService* messageService_;
};

// The file that the command line names (the arguments as the application object leaves them,
// the toolkit's own options taken out): the first argument after the program's name, after a
// "--" when one comes first; empty when there is none.
QString FileArgument(const QStringList& arguments);

// The program's application object.
TApplication& Application();

// The first thing the program does. It makes itself non-dumpable, so that neither a core dump
// nor another user's debugger can read its keys, and installs the handlers that remove the
// temporary file of an output under way on SIGINT, SIGTERM or SIGHUP and end the program with
// 128 + the signal's number.
void ProtectProcess();

}  // namespace tessaly
