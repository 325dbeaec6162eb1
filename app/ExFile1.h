// The main window: the fields of the encryption command, the command button, the two file
// pickers, the title band with its scrolling notice, and the buttons and links to the maker's
// site. The layout lives in ExFile1.ui; the handlers here only gather what the form holds and
// hand it to the command or the desktop.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>

#include "app/file_dialog.h"
#include "app/run_presenter.h"
#include "app/web_links.h"
#include "procs/encryption_command.h"

class QCheckBox;
class QEventLoop;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QToolButton;

namespace Ui {
class TForm1;
}

namespace tessaly {

class TBackgroundRun;
class TdxButton;
class TGradientLabel;
class TRzMarqueeStatus;
class TWindowRun;

// The output path that picking an input file suggests: "Copy" inserted before the first "." of
// the file's name, the folders left alone ("/home/john.doe/plan.doc" gives
// "/home/john.doe/planCopy.doc"). A "." that begins the name does not count, and a name without
// any other "." gets "Copy" at its end (".bashrc" gives ".bashrcCopy").
QString SuggestOutputPath(const QString& fileName);

// Whether a file looks like one that encrypting wrote: its length fits the layout of some row,
// and its start looks as that row's output under a wrong key would (random bytes, or under the
// Blowfish rows bytes behind a fixed 8-byte mask). False for a file that cannot be read.
bool LooksEncrypted(const std::string& path);

// How long a close waits for a link's opener that has not ended, at most: one that fails within
// it is reported first, one still running then is left to go on alone.
inline constexpr int kCloseWaitMs = 15000;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its form, then runs FormCreate.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in their declared order. The form makes every visible one; the window owns
    // them all.
    TFileDialog OpenDialog1{TFileDialog::TKind::Open};
    TFileDialog SaveDialog1{TFileDialog::TKind::Save};
    QGroupBox* GroupBox1 = nullptr;
    QFrame* Panel1 = nullptr;
    TdxButton* btnGo = nullptr;
    QComboBox* cbxCipher = nullptr;
    QCheckBox* chkEncrypt = nullptr;
    QLineEdit* edtInFile = nullptr;
    QLineEdit* edtOutFile = nullptr;
    QLineEdit* edtPassphrase = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    TdxButton* dxButton2 = nullptr;
    TdxButton* dxButton1 = nullptr;
    TGradientLabel* GradientLabel1 = nullptr;
    TRzMarqueeStatus* RzMarqueeStatus1 = nullptr;

    // Event handlers, in their declared order. The window connects each one to its event
    // through the application object, which reports whatever a handler raises.
    void btnGoClick();           // starts one run of the encryption command
    void FormCreate();           // selects the row "Triple DES"
    void SpeedButton1Click();    // picks the input file, suggests the output path
    void SpeedButton2Click();    // picks the output file
    void dxButton1Click();       // closes the window, as its close box does
    void dxButton2Click();       // opens the home page
    void chkEncryptClick();      // the command button's caption and both colours follow the box
    void GradientLabel1Click();  // opens the home page
    void FormClose();            // opens one of two sites, chosen by the day of the month

    // The window opened on a file, as from the command line or a file manager: the input path and
    // the output path suggested from it, as the input picker gives them, and the check box set
    // to decrypt a file that LooksEncrypted, to encrypt any other.
    void OpenFile(const QString& path);

    const TEncryptionCommand& Command() const { return command_; }

    // A run goes on a worker thread, so the window stays painted and its notice keeps moving.
    // Meanwhile the screen cursor is busy, the window takes no input (but its close box, which
    // cancels the run), and a progress dialog, owned by the window and kept above it, appears
    // once the run looks like lasting more than half a second; its cancel stops the run at the
    // next progress report. The completion message or the error report follows the run's end.
    bool Running() const { return run_ != nullptr; }
    QProgressDialog* ProgressDialog() const { return progress_; }

    // The desktop services of the web links. An opener that answers at once may be given as
    // whether it handed the address over.
    void SetUrlOpener(TUrlOpener opener) { openUrl_ = std::move(opener); }
    void SetUrlOpener(std::function<bool(const QUrl& url)> opener);
    void SetClock(TClock clock) { today_ = std::move(clock); }
    // How long a close waits for an opener (kCloseWaitMs unless set).
    void SetCloseWaitMs(int ms) { closeWaitMs_ = ms; }
    // Whether the opener of a link (not closing's) is still running.
    bool OpeningLink() const { return openersRunning_ > 0; }

protected:
    void showEvent(QShowEvent* event) override;
    // During a run: cancels it, waits for the worker, then closes as ever.
    void closeEvent(QCloseEvent* event) override;
    // The progress dialog moves with the window.
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A local file dropped on the window, the input edit included, does what the input picker
    // does; one dropped on the output edit becomes the output path. Of several files the first
    // counts. The passphrase edit takes no drop of any kind.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the encryption command reads from the window.
    std::string InputPath() const;
    std::string OutputPath() const;

    bool FilterDrop(QLineEdit* edit, QEvent* event);
    // The input path, and the output path suggested from it.
    void SetInputFile(const QString& path);

    void ShowRunProgress(qint64 position, qint64 size);
    void FinishRun();
    // While blocked, the window's widgets take no mouse, key or drop.
    void BlockInput(bool blocked);

    // Whether the fields allow a run, and the user wants it: empty paths are named, and an
    // encryption under an empty passphrase or a run that would replace an existing file is
    // asked about first.
    bool ReadyToRun();
    // Asked on a run's worker: puts the question to the user on the window's thread and waits for
    // the answer, or throws EAbort when the run is cancelled meanwhile.
    bool AskFromWorker(TBackgroundRun* run, const QString& question);
    // The report of a run that raised, in the user's words where the file layer's are not enough.
    void ReportFailure(const TBackgroundRun& run, const TWindowRun& request);
    // Fits the algorithm list's widest caption to the list, and keeps the group's title clear of
    // the title band, in the typeface in use; the designed geometry stays where the typeface
    // fits.
    void FitTexts();

    // What a run needs of its files and needs no question for, checked as the CLI's runner
    // checks it: refuses a missing or unreadable input, an output that is the input however it
    // is spelt, and an output that the file layer would refuse (a folder, a file no one may
    // write, ...), with the file layer's own failures.
    void CheckFiles() const;

    // Asks the desktop to open the home page, and shows its failure whenever that comes.
    void OpenHomePage();
    // A link's failure, shown while the window's close box stays working.
    void ShowLinkFailure(const QString& text);
    // Carries out a close that waited for the links, once they are done with.
    void CloseIfPending();
    void StartCloseWait();

    std::unique_ptr<Ui::TForm1> ui_;
    TEncryptionCommand command_;
    QProgressDialog* progress_ = nullptr;
    // The run under way: the inputs it was started with, and its worker.
    std::unique_ptr<TWindowRun> runRequest_;
    std::unique_ptr<TBackgroundRun> run_;
    TRunPresenter presenter_;
    bool inputBlocked_ = false;
    // A close waits while a link's opener runs (for closeWaitMs_ at most) or its failure is shown.
    int openersRunning_ = 0;
    int linkBoxesShown_ = 0;
    bool closing_ = false;
    bool closePending_ = false;
    bool closeWaitOver_ = false;
    int closeWaitMs_ = kCloseWaitMs;
    QEventLoop* closeWait_ = nullptr;  // closing waits here for its own opener
    TUrlOpener openUrl_;
    TClock today_ = LocalToday;
    bool placed_ = false;
    int designedBandTop_ = 0;
    bool fitting_ = false;
};

}  // namespace tessaly
