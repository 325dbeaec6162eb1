#include "app/background_run.h"

#include "procs/encryption_command.h"
#include "procs/exceptions.h"

namespace tessaly {
namespace {

// The run under way, which the progress hook reports to; the procedures' hook is one plain
// function for the whole process.
std::atomic<TBackgroundRun*> currentRun{nullptr};
std::atomic<TProgressHandler> progressProbe{nullptr};

}  // namespace

TBackgroundRun::TBackgroundRun(TEncryptionCommand& command, TCommandHost& host, QObject* parent)
    : QObject(parent), command_(command), host_(host) {}

TBackgroundRun::~TBackgroundRun() {
    Cancel();
    Wait();
}

void TBackgroundRun::Start() {
    TBackgroundRun* none = nullptr;
    if (thread_ || !currentRun.compare_exchange_strong(none, this))
        throw std::logic_error("a second run at the same time");
    // Set here and put back by the worker when it ends; nothing else runs a procedure meanwhile.
    savedHandler_ = std::exchange(ProgressHandler, &TBackgroundRun::ReportProgress);
    savedInterval_ = std::exchange(ProgressInterval, kRunProgressInterval);
    thread_.reset(QThread::create([this] { Work(); }));
    thread_->start();
}

void TBackgroundRun::Cancel() {
    cancel_.store(true);
}

void TBackgroundRun::Wait() {
    if (thread_)
        thread_->wait();
}

void TBackgroundRun::RethrowFailure() const {
    if (outcome_.load() == TOutcome::Failed && failure_)
        std::rethrow_exception(failure_);
}

bool TBackgroundRun::CancelRequested() {
    const TBackgroundRun* run = currentRun.load();
    return run != nullptr && run->cancel_.load();
}

void TBackgroundRun::SetProgressProbe(TProgressHandler probe) {
    progressProbe.store(probe);
}

void TBackgroundRun::ReportProgress(std::int64_t position, std::int64_t size) {
    if (const TProgressHandler probe = progressProbe.load())
        probe(position, size);
    TBackgroundRun* run = currentRun.load();
    if (run == nullptr)
        return;
    if (run->cancel_.load())
        throw EAbort();
    emit run->progressed(position, size);
}

void TBackgroundRun::Work() {
    TOutcome outcome = TOutcome::Completed;
    try {
        command_.Run(host_);
    } catch (const EAbort&) {
        outcome = TOutcome::Cancelled;
    } catch (...) {
        failure_ = std::current_exception();
        outcome = TOutcome::Failed;
    }
    ProgressHandler = savedHandler_;
    ProgressInterval = savedInterval_;
    currentRun.store(nullptr);
    outcome_.store(outcome);
    emit finished();
}

}  // namespace tessaly
