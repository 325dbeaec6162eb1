#include "app/ExFile1.h"

#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QMoveEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string_view>

#include "app/application.h"
#include "app/background_run.h"
#include "cipher/wipe.h"
#include "procs/algorithms.h"
#include "procs/batch_plan.h"
#include "procs/code_page.h"
#include "procs/content_check.h"
#include "procs/exceptions.h"
#include "procs/file_layout.h"
#include "procs/file_streams.h"
#include "procs/identify.h"
#include "ui_ExFile1.h"

namespace tessaly {
namespace {

constexpr QRgb kEncryptColour = qRgb(255, 0, 0);
constexpr QRgb kDecryptColour = qRgb(0, 0, 255);

// The text colour of a button or a check box, whichever role its style paints the text with.
void SetFontColour(QWidget* widget, QColor colour) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        palette.setColor(role, colour);
    }
    widget->setPalette(palette);
}

// What the window says in its own words, before or after the file procedures.
const QString kNoInputFile = QStringLiteral("请先选择输入文件。");
const QString kNoOutputFile = QStringLiteral("请指定输出文件。");
const QString kEmptyPassphraseQuestion =
    QStringLiteral("钥匙密码为空：任何人不用密码都能解密输出的文件。仍然加密吗？");
const QString kWrongKeyHint = QStringLiteral("钥匙密码或加密算法可能与加密时不同。");
const QString kNoBrowser = QStringLiteral("浏览器无法定位。\r");
const QString kSiteAddress = QStringLiteral("Parlow软件网址：");

// A path as the window's messages show it: control characters and invalid bytes quoted as `ls`
// does, so that a name cannot break a message across lines.
QString Shown(const std::string& path) {
    return QString::fromStdString(QuotedName(path));
}

QString ReplaceQuestion(const std::string& output) {
    return Shown(output) + QStringLiteral(" 已存在。要替换它吗？");
}

// The question before keeping a decrypt that looks like a wrong key's, in the words of the shape
// that the row gives a wrong key's output.
QString WrongKeyOutputQuestion(int row, const std::string& output) {
    const QString looks = IsAlgorithmRow(row) && WrongKeyShape(row) == TWrongKeyShape::Masked8
                              ? QStringLiteral("输出内容看起来不是任何已知类型的数据")
                              : QStringLiteral("输出内容看起来是随机数据");
    return looks + QStringLiteral("：钥匙密码或加密算法可能不对。仍然保存为 ") + Shown(output) +
           QStringLiteral(" 吗？");
}

// Whether a run would replace a file at path: an existing regular file, also through a link.
// Pipes and devices are written as they stand, and a folder fails the run.
bool IsExistingFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A label sized to its text keeps its designed width where the designed typeface fills no more,
// and grows to its text in a wider one, as far as its parent's inner edge; a text wider still
// is drawn a pixel smaller at a time until it fits.
constexpr char kDesignedWidth[] = "tessalyDesignedWidth";
constexpr int kSmallestLabelPixels = 9;

void FitLabel(QLabel* label) {
    const int room = label->parentWidget()->contentsRect().right() + 1 - label->x();
    int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    if (needed > room) {
        QFont font = label->font();
        const int designedPixels = QFontInfo(font).pixelSize();
        int pixels = designedPixels;
        while (needed > room && pixels > kSmallestLabelPixels) {
            font.setPixelSize(--pixels);
            needed = QFontMetrics(font).horizontalAdvance(label->text());
        }
        if (pixels != designedPixels) {
            label->setFont(font);  // comes back here through the font change, and fits
            return;
        }
    }
    label->resize(std::max(label->property(kDesignedWidth).toInt(), std::min(needed, room)),
                  label->height());
}

// The room that a drop-down list gives the text of its chosen item: the style's field for it,
// less the pixel that the style leaves on either side.
int ListTextRoom(const QComboBox& box) {
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = false;
    option.frame = box.hasFrame();
    option.subControls = QStyle::SC_All;
    return box.style()
               ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box)
               .width() -
           2;
}

// The widest item of a list, in a font.
int WidestItem(const QComboBox& box, const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int i = 0; i < box.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(box.itemText(i)));
    return widest;
}

// The lowest row of pixels that a group box's title can draw ink on: its glyphs' lowest point
// below the baseline, with the line at the top of the style's field for the title or centred
// in it, whichever is lower.
int GroupTitleInkBottom(const QGroupBox& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.textAlignment = box.alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect field =
        box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const QFontMetrics metrics(box.font());
    const int lineTop = field.top() + std::max(0, (field.height() - metrics.height()) / 2);
    return lineTop + metrics.ascent() + metrics.tightBoundingRect(box.title()).bottom();
}

// The input a user gives the window with mouse or keyboard, which it refuses while busy.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// The path of the first item dragged, when it is a local file.
std::optional<QString> DraggedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return std::nullopt;
    return QDir::toNativeSeparators(urls.first().toLocalFile());
}

}  // namespace

// One run as the window starts it: what it asks of the command, read from the window when it
// starts, and how its output is judged before it is put in place. The cursor and the completion
// message are the window's, on its own thread, around the whole run.
class TWindowRun {
public:
    TWindowRun(int row, std::string inFile, std::string outFile, TSecretBytes passphraseUtf8,
               bool encrypt)
        : row_(row),
          inFile_(std::move(inFile)),
          outFile_(std::move(outFile)),
          passphraseUtf8_(std::move(passphraseUtf8)),
          encrypt_(encrypt) {}

    // How the worker asks the user whether to keep a decrypted output that looks like the work
    // of a wrong passphrase or row. Set before the run starts.
    void SetAskKeepWrong(std::function<bool()> ask) { askKeepWrong_ = std::move(ask); }

    // The run, on the worker. The passphrase is converted here, so that a character without a
    // GBK code fails the run like any other failure, with the keys wiped.
    void Run(TEncryptionCommand& command, TRunSettings settings) const {
        settings.commitCheck = [this](const TPendingOutput& output) {
            return AcceptOutput(output);
        };
        command.Run({row_, inFile_, outFile_, ToAnsiCodePage(passphraseUtf8_.view()), encrypt_},
                    settings);
    }

    int Row() const { return row_; }
    bool Encrypting() const { return encrypt_; }
    const std::string& InputPath() const { return inFile_; }
    const std::string& OutputPath() const { return outFile_; }

private:
    // A decrypt under a wrong passphrase or row gives random bytes, or under the Blowfish rows
    // the right output XORed with a fixed mask; about one in 256 passes the final block's check.
    // Such an output is put in place only when the user says so.
    bool AcceptOutput(const TPendingOutput& output) const {
        if (encrypt_ || !LooksWronglyDecrypted(output.head, row_))
            return true;
        return askKeepWrong_();
    }

    int row_;
    std::string inFile_;
    std::string outFile_;
    TSecretBytes passphraseUtf8_;
    bool encrypt_;
    std::function<bool()> askKeepWrong_;
};

bool LooksEncrypted(const std::string& path) {
    TIdentifySample sample;
    try {
        sample = ReadIdentifySample(path);
    } catch (const Exception&) {
        return false;
    }
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        if (LayoutFits(row, sample.size) &&
            LooksWronglyDecrypted(sample.head, WrongKeyShape(row))) {
            return true;
        }
    }
    return false;
}

QString SuggestOutputPath(const QString& fileName) {
    const qsizetype name = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    // A "." that begins the name marks a hidden file, not an extension.
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'), name + 1);
    const qsizetype cut = dot < 0 ? fileName.size() : dot;
    return fileName.left(cut) + QStringLiteral("Copy") + fileName.mid(cut);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    // A dialog frame: fixed size (set by the form), close box and system menu, no minimise or
    // maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    GroupBox1 = ui_->GroupBox1;
    Panel1 = ui_->Panel1;
    btnGo = ui_->btnGo;
    cbxCipher = ui_->cbxCipher;
    chkEncrypt = ui_->chkEncrypt;
    edtInFile = ui_->edtInFile;
    edtOutFile = ui_->edtOutFile;
    edtPassphrase = ui_->edtPassphrase;
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    Label3 = ui_->Label3;
    Label4 = ui_->Label4;
    Label5 = ui_->Label5;
    Label6 = ui_->Label6;
    SpeedButton2 = ui_->SpeedButton2;
    SpeedButton1 = ui_->SpeedButton1;
    dxButton2 = ui_->dxButton2;
    dxButton1 = ui_->dxButton1;
    GradientLabel1 = ui_->GradientLabel1;
    RzMarqueeStatus1 = ui_->RzMarqueeStatus1;

    auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            Application().Dispatch([this, handler] { (this->*handler)(); });
        });
    };
    bind(btnGo, &QAbstractButton::clicked, &TForm1::btnGoClick);
    bind(SpeedButton1, &QAbstractButton::clicked, &TForm1::SpeedButton1Click);
    bind(SpeedButton2, &QAbstractButton::clicked, &TForm1::SpeedButton2Click);
    bind(dxButton1, &QAbstractButton::clicked, &TForm1::dxButton1Click);
    bind(dxButton2, &QAbstractButton::clicked, &TForm1::dxButton2Click);
    // clicked, unlike toggled, comes only from the user, by mouse or keyboard.
    bind(chkEncrypt, &QAbstractButton::clicked, &TForm1::chkEncryptClick);
    bind(GradientLabel1, &TGradientLabel::clicked, &TForm1::GradientLabel1Click);
    // Enter in the passphrase runs the command, as its button does.
    bind(edtPassphrase, &QLineEdit::returnPressed, &TForm1::btnGoClick);

    // The keyboard goes through the window from top to bottom (the form's tab order), starting
    // at the input file.
    edtInFile->setFocus();

    openUrl_ = [this](const QUrl& url, std::function<void(bool)> ended) {
        auto* opening = new TUrlOpening(DesktopOpenerCommand(), url, this);
        connect(opening, &TUrlOpening::ended, this,
                [opening, ended = std::move(ended)](bool opened) {
                    opening->deleteLater();
                    ended(opened);
                });
    };

    setAcceptDrops(true);
    for (QLineEdit* edit : {edtInFile, edtOutFile, edtPassphrase})
        edit->installEventFilter(this);
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6}) {
        label->setProperty(kDesignedWidth, label->width());
        FitLabel(label);
        label->installEventFilter(this);
    }
    designedBandTop_ = GradientLabel1->y();
    FitTexts();
    Panel1->installEventFilter(this);
    GroupBox1->installEventFilter(this);

    progress_ = new QProgressDialog(this);
    progress_->setObjectName(QStringLiteral("progressDialog"));
    // Not modal in the toolkit's sense, which would refuse the window's close box during a run:
    // the window blocks its own input instead, and the dialog stays above it.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setCancelButtonText(QStringLiteral("取消"));
    progress_->setMinimumDuration(500);
    progress_->setRange(0, kProgressSteps);
    progress_->setAutoReset(false);
    progress_->reset();
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        if (run_)
            run_->Cancel();
    });

    FormCreate();
}

TForm1::~TForm1() {
    run_.reset();  // cancels and waits
    BlockInput(false);
}

void TForm1::btnGoClick() {
    if (run_)
        return;  // one run at a time
    if (!ReadyToRun())
        return;
    Application().SetBusyCursor();
    const bool encrypt = chkEncrypt->isChecked();
    QByteArray text = edtPassphrase->text().toUtf8();
    const TWipeOnExit wipe(text);
    runRequest_ = std::make_unique<TWindowRun>(
        cbxCipher->currentIndex(), InputPath(), OutputPath(),
        TSecretBytes(text.constData(), static_cast<std::size_t>(text.size())), encrypt);
    run_ = std::make_unique<TBackgroundRun>(
        [this, request = runRequest_.get()](const TRunSettings& settings) {
            request->Run(command_, settings);
        });
    runRequest_->SetAskKeepWrong(
        [this, run = run_.get(),
         question = WrongKeyOutputQuestion(cbxCipher->currentIndex(), OutputPath())] {
            return AskFromWorker(run, question);
        });
    connect(run_.get(), &TBackgroundRun::progressed, this, &TForm1::ShowRunProgress,
            Qt::QueuedConnection);
    // Queued, so that the end of a run is always handled here, after its last progress.
    TBackgroundRun* run = run_.get();
    connect(
        run_.get(), &TBackgroundRun::finished, this,
        [this, run] {
            if (run_.get() == run)
                Application().Dispatch([this] { FinishRun(); });
        },
        Qt::QueuedConnection);

    BlockInput(true);
    progress_->setWindowTitle(Application().Title());
    progress_->setMinimumWidth(CaptionWidth(*progress_, Application().Title()));
    progress_->setLabelText(
        (encrypt ? QStringLiteral("正在加密：") : QStringLiteral("正在解密：")) +
        QFileInfo(edtInFile->text()).fileName());
    progress_->setValue(0);  // shows the dialog after its minimum duration, unless reset first
    presenter_.Start();
    run_->Start();
}

bool TForm1::ReadyToRun() {
    if (edtInFile->text().isEmpty()) {
        Application().ShowError(kNoInputFile);
        return false;
    }
    if (edtOutFile->text().isEmpty()) {
        Application().ShowError(kNoOutputFile);
        return false;
    }
    CheckFiles();
    if (chkEncrypt->isChecked() && edtPassphrase->text().isEmpty() &&
        !Application().Ask(kEmptyPassphraseQuestion, TMessageIcon::Warning)) {
        return false;
    }
    return !IsExistingFile(OutputPath()) || Application().Ask(ReplaceQuestion(OutputPath()));
}

void TForm1::CheckFiles() const {
    const std::string input = InputPath();
    const std::string output = OutputPath();
    { const TFileInputStream opened(input); }  // the input opens as the run will open it
    if (!PlanBatch({{input, output}}, {}).empty())
        throw EFCreateError(output, TFailure{.kind = TFailureKind::InputItself});
    TFileOutputStream::CheckTarget(output);
}

bool TForm1::AskFromWorker(TBackgroundRun* run, const QString& question) {
    const auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    QMetaObject::invokeMethod(
        this,
        [this, run, answer, question] {
            bool keep = false;
            // Not for a run that has been cancelled or has ended meanwhile.
            if (run_.get() == run && !run->CancelAsked()) {
                presenter_.StopProgress();
                progress_->reset();
                Application().SetDefaultCursor();  // the question is no time to look busy
                keep = Application().Ask(question, TMessageIcon::Warning);
                Application().SetBusyCursor();
            }
            answer->set_value(keep);
        },
        Qt::QueuedConnection);
    while (answered.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (run->CancelAsked())
            throw EAbort();
    }
    return answered.get();
}

void TForm1::ShowRunProgress(qint64 position, qint64 size) {
    if (!run_)
        return;
    const std::optional<TProgressLabel> shown = presenter_.Progress(position, size);
    if (!shown)
        return;
    progress_->setLabelText(progress_->labelText().section(QLatin1Char('\n'), 0, 0) +
                            QLatin1Char('\n') + shown->status);
    progress_->setValue(shown->steps);
}

void TForm1::FinishRun() {
    if (!run_)
        return;
    run_->Wait();
    const std::unique_ptr<TBackgroundRun> run = std::move(run_);
    const std::unique_ptr<TWindowRun> request = std::move(runRequest_);
    progress_->reset();
    BlockInput(false);
    Application().SetDefaultCursor();
    switch (run->Outcome()) {
        case TBackgroundRun::TOutcome::Completed: {
            QString message = QString::fromStdString(
                CompletionMessage(request->InputPath(), request->OutputPath()));
            // The window never claims more than the row gives.
            const bool weak = request->Encrypting() && IsWeakRow(request->Row());
            if (weak) {
                message += QLatin1Char('\r') +
                           QString::fromStdString(WeakRowWarningChinese(request->Row()));
            }
            Application().ShowMessage(message, weak ? TMessageIcon::Warning : TMessageIcon::None);
            break;
        }
        case TBackgroundRun::TOutcome::Failed:
            ReportFailure(*run, *request);
            break;
        default:  // cancelled, or its output refused: nothing to tell
            break;
    }
}

void TForm1::ReportFailure(const TBackgroundRun& run, const TWindowRun& request) {
    try {
        run.RethrowFailure();
    } catch (const ECipherException& failure) {
        if (request.Encrypting())
            throw;
        // The files carry no check value: a wrong passphrase or row most often shows here.
        Application().ShowError(QString::fromStdString(ErrorReportText(failure.what())) +
                                QLatin1Char('\r') + kWrongKeyHint);
    }
}

void TForm1::FitTexts() {
    if (std::exchange(fitting_, true))
        return;  // the font set here comes back as a change
    // The algorithm list keeps its designed size; in a typeface too wide for its widest caption
    // it draws its captions a pixel smaller at a time until that fits, as the labels do.
    QFont font = Panel1->font();  // the window's own, as designed
    const int designedPixels = QFontInfo(font).pixelSize();
    int pixels = designedPixels;
    const int room = ListTextRoom(*cbxCipher);
    while (WidestItem(*cbxCipher, font) > room && pixels > kSmallestLabelPixels)
        font.setPixelSize(--pixels);
    cbxCipher->setFont(pixels == designedPixels ? QFont() : font);
    // The title band starts below the ink of the group's title, however tall the typeface
    // draws it, and keeps its bottom.
    const int bottom = GradientLabel1->geometry().bottom();
    const int top = std::max(designedBandTop_, GroupTitleInkBottom(*GroupBox1) + 1);
    GradientLabel1->setGeometry(GradientLabel1->x(), top, GradientLabel1->width(),
                                bottom + 1 - top);
    fitting_ = false;
}

void TForm1::BlockInput(bool blocked) {
    if (blocked == inputBlocked_)
        return;
    inputBlocked_ = blocked;
    if (blocked) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // A second close while closing waits for its site ends the wait. The toolkit gives a window
    // that is closing no second close event, so it is caught on its way to the window.
    if (closeWait_ != nullptr && event->type() == QEvent::Close && watched == windowHandle())
        closeWait_->quit();
    if (inputBlocked_ && IsUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        return true;
    }
    for (QLineEdit* edit : {edtInFile, edtOutFile, edtPassphrase}) {
        if (watched == edit)
            return FilterDrop(edit, event);
    }
    if (event->type() == QEvent::FontChange) {
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->window() == this)
            FitLabel(label);
        if (watched == Panel1 || watched == GroupBox1)
            FitTexts();
    }
    return QWidget::eventFilter(watched, event);
}

// Drops on the three edits: a file is taken as a path, never as its address; text dragged onto
// the path edits is inserted as ever, and the passphrase edit refuses every drop.
bool TForm1::FilterDrop(QLineEdit* edit, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (DraggedFile(drag->mimeData())) {
                drag->acceptProposedAction();
                return true;
            }
            if (edit == edtPassphrase) {
                drag->ignore();
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const std::optional<QString> file = DraggedFile(drop->mimeData())) {
                drop->acceptProposedAction();
                if (edit == edtOutFile) {
                    edtOutFile->setText(*file);
                } else {
                    SetInputFile(*file);
                }
                return true;
            }
            if (edit == edtPassphrase) {
                drop->ignore();
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (DraggedFile(event->mimeData()))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    if (const std::optional<QString> file = DraggedFile(event->mimeData())) {
        event->acceptProposedAction();
        SetInputFile(*file);
    }
}

void TForm1::FormCreate() {
    cbxCipher->setCurrentIndex(kDefaultAlgorithmRow);
}

void TForm1::SpeedButton1Click() {
    // A cancelled dialog changes nothing, as with the output picker.
    if (!OpenDialog1.Execute(this))
        return;
    SetInputFile(OpenDialog1.FileName());
}

void TForm1::OpenFile(const QString& path) {
    SetInputFile(path);
    const bool encrypt = !LooksEncrypted(InputPath());
    if (chkEncrypt->isChecked() != encrypt) {
        chkEncrypt->setChecked(encrypt);
        chkEncryptClick();
    }
}

void TForm1::SetInputFile(const QString& path) {
    edtInFile->setText(path);
    edtOutFile->setText(SuggestOutputPath(path));
}

void TForm1::SpeedButton2Click() {
    if (SaveDialog1.Execute(this))
        edtOutFile->setText(SaveDialog1.FileName());
}

void TForm1::dxButton1Click() {
    close();
}

void TForm1::dxButton2Click() {
    OpenHomePage();
}

void TForm1::chkEncryptClick() {
    const bool encrypt = chkEncrypt->isChecked();
    btnGo->setText(encrypt ? QStringLiteral("开 始 加 密") : QStringLiteral("开 始 解 密"));
    btnGo->setAccessibleName(encrypt ? QStringLiteral("开始加密") : QStringLiteral("开始解密"));
    const QColor colour = encrypt ? kEncryptColour : kDecryptColour;
    SetFontColour(btnGo, colour);
    SetFontColour(chkEncrypt, colour);
}

void TForm1::GradientLabel1Click() {
    OpenHomePage();
}

void TForm1::FormClose() {
    const bool early = today_().day() <= 14;
    // The opener is watched while the window waits, up to closeWaitMs_, or until a second close.
    struct TOutcome {
        bool ended = false;
        bool opened = true;
        QEventLoop* wait = nullptr;
    };
    const auto outcome = std::make_shared<TOutcome>();
    openUrl_(QUrl(QString::fromUtf8(early ? EarlyMonthUrl : LateMonthUrl)), [outcome](bool opened) {
        outcome->ended = true;
        outcome->opened = opened;
        if (outcome->wait != nullptr)
            outcome->wait->quit();
    });
    if (!outcome->ended) {
        QEventLoop wait;
        QTimer::singleShot(closeWaitMs_, &wait, &QEventLoop::quit);
        outcome->wait = closeWait_ = &wait;
        const bool blocked = inputBlocked_;
        BlockInput(true);
        wait.exec();
        BlockInput(blocked);
        outcome->wait = closeWait_ = nullptr;
    }
    if (outcome->ended && !outcome->opened) {
        Application().ShowMessage(
            kNoBrowser + kSiteAddress +
                QString::fromUtf8(early ? EarlyMonthSiteText : LateMonthSiteText),
            TMessageIcon::Warning);
    }
}

void TForm1::OpenHomePage() {
    // A close meanwhile, by the close box or the keyboard, is held until the link is done with.
    ++openersRunning_;
    openUrl_(QUrl(QString::fromUtf8(HomePageUrl)), [window = QPointer<TForm1>(this)](bool opened) {
        if (window.isNull())
            return;
        --window->openersRunning_;
        if (!opened) {
            window->ShowLinkFailure(kNoBrowser + kSiteAddress +
                                    QString::fromUtf8(HomePageSiteText));
        }
        window->CloseIfPending();
    });
}

void TForm1::ShowLinkFailure(const QString& text) {
    // The box leaves the window's close box working; the rest of the window waits for it.
    ++linkBoxesShown_;
    const bool blocked = inputBlocked_;
    BlockInput(true);
    Application().ShowMessage(text, TMessageIcon::Warning, TMessageModality::CloseBoxesOpen);
    BlockInput(blocked);
    --linkBoxesShown_;
}

void TForm1::CloseIfPending() {
    if (closePending_ && linkBoxesShown_ == 0 && (openersRunning_ == 0 || closeWaitOver_)) {
        closePending_ = false;
        close();
    }
}

void TForm1::StartCloseWait() {
    if (std::exchange(closePending_, true))
        return;
    BlockInput(true);  // the window only waits to close now
    QTimer::singleShot(closeWaitMs_, this, [this] {
        closeWaitOver_ = true;
        CloseIfPending();
    });
}

void TForm1::SetUrlOpener(std::function<bool(const QUrl& url)> opener) {
    openUrl_ = [opener = std::move(opener)](const QUrl& url, std::function<void(bool)> ended) {
        ended(opener(url));
    };
}

void TForm1::showEvent(QShowEvent* event) {
    // Centred on the screen when first shown.
    if (!placed_ && screen() != nullptr) {
        placed_ = true;
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->geometry().center());
        move(frame.topLeft());
    }
    QWidget::showEvent(event);
}

void TForm1::moveEvent(QMoveEvent* event) {
    if (progress_->isVisible())
        progress_->move(progress_->pos() + event->pos() - event->oldPos());
    QWidget::moveEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (closing_) {  // closing already, waiting for the desktop to open the site
        event->ignore();
        return;
    }
    // The home page is being opened, or its failure shown: close once that is done.
    if (linkBoxesShown_ > 0 || (openersRunning_ > 0 && !closeWaitOver_)) {
        StartCloseWait();
        event->ignore();
        return;
    }
    closing_ = true;
    if (run_) {
        run_->Cancel();
        run_->Wait();
        Application().Dispatch([this] { FinishRun(); });
    }
    Application().Dispatch([this] { FormClose(); });
    closing_ = false;
    event->accept();  // the closing always goes on
}

std::string TForm1::InputPath() const {
    return QFile::encodeName(edtInFile->text()).toStdString();
}

std::string TForm1::OutputPath() const {
    return QFile::encodeName(edtOutFile->text()).toStdString();
}

}  // namespace tessaly
