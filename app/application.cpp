/*
 * Sets up the program's single application object and the message boxes it shows. The constructor
 * records itself in a file-level pointer that Application() returns, and the destructor clears it.
 * ShowMessage, ShowError and Ask all pass the title as caption to the current message service,
 * which by default is TDesktopMessageService; that service builds its boxes with MakeMessageBox
 * and MakeQuestionBox. An exception that escapes an event reaches ShowException through notify.
 * FileArgument and ProtectProcess are free helpers for the program's start.
 */
#include "app/application.h"

#include <sys/prctl.h>

#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTranslator>
#include <stdexcept>

#include "app/failure_texts.h"
#include "procs/exceptions.h"
#include "procs/termination.h"

namespace tessaly {
namespace {

// Application() dereferences this without a check, so it needs a live TApplication.
TApplication* theApplication = nullptr;

// Typefaces to draw "宋体" (SimSun) with where it is not installed, best first. Each holds the
// whole of GB2312; the one the set-up installs comes right after SimSun's own names.
const QStringList kSimSunSubstitutes = {
    QStringLiteral("SimSun"),
    QStringLiteral("NSimSun"),
    QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Noto Serif CJK SC"),
    QStringLiteral("AR PL UMing CN"),
};

// None, and any value not listed above, gives a box with no icon.
QMessageBox::Icon BoxIcon(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::Stop:
            return QMessageBox::Critical;
        case TMessageIcon::Warning:
            return QMessageBox::Warning;
        case TMessageIcon::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::NoIcon;
    }
}

// Shows the box without blocking the other windows, and returns when it is dismissed.
void ShowLeavingCloseBoxes(QMessageBox& box) {
    // Non-modal, so the other windows' close boxes keep working; the local loop below still makes
    // the call return only once the box emits finished.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec(QEventLoop::DialogExec);
}

class TDesktopMessageService : public TMessageService {
public:
    void Show(const QString& caption, const QString& text, TMessageIcon icon,
              TMessageModality modality) override {
        // The box is owned here and destroyed when Show returns, after the user has dismissed it.
        const std::unique_ptr<QMessageBox> box = MakeMessageBox(caption, text, icon);
        if (modality == TMessageModality::CloseBoxesOpen) {
            ShowLeavingCloseBoxes(*box);
        } else {
            // exec() makes the box application-modal, which blocks every other window, close boxes
            // included.
            box->exec();
        }
    }
    bool Ask(const QString& caption, const QString& text, TMessageIcon icon) override {
        // True only for Yes; Escape and closing the box both answer No, because MakeQuestionBox
        // makes No the escape button.
        return MakeQuestionBox(caption, text, icon)->exec() == QMessageBox::Yes;
    }
};

// A file-level object, so SetMessageService can fall back to it at any time without owning
// anything.
TDesktopMessageService desktopMessageService;

}  // namespace

int CaptionWidth(const QWidget& window, const QString& caption) {
    // The desktop draws the caption in its title bar, in a font of its own, beside the window's
    // icon and its buttons. Keep room for the caption in a bold font a quarter larger than the
    // window's, and for the icon and three buttons.
    constexpr int kTitleBarButtons = 120;
    QFont titleFont = window.font();
    titleFont.setBold(true);
    // For a caption 200 pixels wide in the bold font: 200 * 5 / 4 = 250, plus 120, gives 370; the
    // integer division rounds down.
    return QFontMetrics(titleFont).horizontalAdvance(caption) * 5 / 4 + kTitleBarButtons;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& caption, const QString& text,
                                            TMessageIcon icon) {
    // Service texts separate lines with carriage returns, so "a\rb" becomes two lines here.
    auto box = std::make_unique<QMessageBox>(
        BoxIcon(icon), caption, QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')),
        QMessageBox::Ok);
    // Plain text, so any markup in a message is shown as it stands.
    box->setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // A zero-height spacer in a new bottom row that spans every column keeps the box at least
        // as wide as the caption needs; it is skipped when the layout is not a grid.
        grid->addItem(new QSpacerItem(CaptionWidth(*box, caption), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& caption, const QString& text,
                                             TMessageIcon icon) {
    std::unique_ptr<QMessageBox> box = MakeMessageBox(caption, text, icon);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
    // No is both the default and the escape button, so Enter or Escape without a choice answers
    // No.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), messageService_(&desktopMessageService) {
    if (theApplication != nullptr)
        throw std::logic_error("a second application object");
    theApplication = this;
    // Requests for the family "宋体" fall back through the list in order, to the first face that is
    // installed.
    QFont::insertSubstitutions(QStringLiteral("宋体"), kSimSunSubstitutes);
    // The toolkit's own words (OK, Cancel, Open, Save As, the file dialog's labels) in the
    // window's language, whatever the desktop's (qt6-translations-l10n).
    auto* translator = new QTranslator(this);
    // The translator is parented to the application and is deleted with it; when loading fails,
    // nothing is installed and the toolkit's own texts stay untranslated.
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }
}

TApplication::~TApplication() {
    theApplication = nullptr;
}

void TApplication::SetMessageService(TMessageService* service) {
    // The service is not owned, so it must outlive its use here.
    messageService_ = service != nullptr ? service : &desktopMessageService;
}

void TApplication::ShowMessage(const QString& text, TMessageModality modality) {
    ShowMessage(text, TMessageIcon::None, modality);
}

void TApplication::ShowMessage(const QString& text, TMessageIcon icon, TMessageModality modality) {
    messageService_->Show(title_, text, icon, modality);
}

void TApplication::ShowError(const QString& text) {
    messageService_->Show(title_, text, TMessageIcon::Stop, TMessageModality::Application);
}

bool TApplication::Ask(const QString& text, TMessageIcon icon) {
    return messageService_->Ask(title_, text, icon);
}

void TApplication::ShowException(const std::exception& exception) {
    if (const auto* failure = dynamic_cast<const EFailure*>(&exception)) {
        ShowError(WindowFailureText(failure->Failure()));
        return;
    }
    // Any exception other than EFailure is reported through its what() text.
    ShowError(QString::fromStdString(ErrorReportText(exception.what())));
}

void TApplication::ShowUnknownException() noexcept {
    ShowException(std::runtime_error("Unknown exception"));
}

void TApplication::SetBusyCursor() {
    // An active override is replaced rather than stacked, so repeated calls leave a single entry.
    if (overrideCursor() != nullptr) {
        changeOverrideCursor(Qt::WaitCursor);
    } else {
        setOverrideCursor(Qt::WaitCursor);
    }
}

void TApplication::SetDefaultCursor() {
    // Pops every override cursor, including any pushed elsewhere, so one call undoes any number of
    // SetBusyCursor calls.
    while (overrideCursor() != nullptr)
        restoreOverrideCursor();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        ShowException(exception);
    } catch (...) {
        ShowUnknownException();
    }
    // Reached only after a report; the event counts as handled, and the event loop goes on.
    return true;
}

QString FileArgument(const QStringList& arguments) {
    qsizetype at = 1;
    // Only a "--" right after the program's name is skipped: ["prog", "--", "-a.doc"] gives
    // "-a.doc", while ["prog", "--"] and ["prog"] give an empty string.
    if (at < arguments.size() && arguments[at] == QStringLiteral("--"))
        ++at;
    return at < arguments.size() ? arguments[at] : QString();
}

TApplication& Application() {
    return *theApplication;
}

void ProtectProcess() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    InstallTerminationHandlers("tessaly");
}

}  // namespace tessaly
