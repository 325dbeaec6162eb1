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

    const TEncryptionCommand& Command() const { return command_; }

    // A run goes on a worker thread, so the window stays painted and its notice keeps moving.
    // Meanwhile the screen cursor is busy, the window takes no input (but its close box, which
    // cancels the run), and a progress dialog, owned by the window and kept above it, appears
    // once the run looks like lasting more than half a second; its cancel stops the run at the
    // next progress report. The completion message or the error report follows the run's end.
    bool Running() const { return run_ != nullptr; }
    QProgressDialog* ProgressDialog() const { return progress_; }

    // The desktop services of the web links.
    void SetUrlOpener(TUrlOpener opener) { openUrl_ = std::move(opener); }
    void SetClock(TClock clock) { today_ = std::move(clock); }

protected:
    void showEvent(QShowEvent* event) override;
    // During a run: cancels it, waits for the worker, then closes as ever.
    void closeEvent(QCloseEvent* event) override;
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
    // Fits the labels that are sized to their text to the typeface in use.
    void FitLabels();

    // Asks the desktop to open the address; the window keeps painting meanwhile.
    bool OpenUrl(const QUrl& url);
    void OpenHomePage();

    std::unique_ptr<Ui::TForm1> ui_;
    TEncryptionCommand command_;
    QProgressDialog* progress_ = nullptr;
    // The run under way: the inputs it was started with, and its worker.
    std::unique_ptr<TWindowRun> runRequest_;
    std::unique_ptr<TBackgroundRun> run_;
    TRunPresenter presenter_;
    bool inputBlocked_ = false;
    bool linkBusy_ = false;  // a link is opened, or its failure shown: a close waits for it
    bool closing_ = false;
    bool closePending_ = false;
    TUrlOpener openUrl_ = OpenInDefaultBrowser;
    TClock today_ = LocalToday;
    bool placed_ = false;
};

}  // namespace tessaly
