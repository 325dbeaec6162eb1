#include "app/background_run.h"

#include <stdexcept>

#include "procs/encryption_command.h"
#include "procs/exceptions.h"

namespace tessaly {
namespace {

// The run whose worker the calling thread is, if any: the procedures' progress hook is one plain
// function for the whole process, and reports to the run of the thread that calls it.
thread_local TBackgroundRun* workerRun = nullptr;
std::atomic<TProgressHandler> progressProbe{nullptr};

}  // namespace

TBackgroundRun::TBackgroundRun(TEncryptionCommand& command, TCommandHost& host, QObject* parent)
    : QObject(parent), command_(command), host_(host) {}

TBackgroundRun::~TBackgroundRun() {
    Cancel();
    Wait();
}

void TBackgroundRun::Start() {
    if (thread_)
        throw std::logic_error("a run started twice");
    // Set once for the process: the hook reports only on the threads of runs, where the
    // procedures then also run.
    if (ProgressHandler != &TBackgroundRun::ReportProgress) {
        ProgressHandler = &TBackgroundRun::ReportProgress;
        ProgressInterval = kRunProgressInterval;
    }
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
    return workerRun != nullptr && workerRun->cancel_.load();
}

void TBackgroundRun::SetProgressProbe(TProgressHandler probe) {
    progressProbe.store(probe);
}

void TBackgroundRun::ReportProgress(std::int64_t position, std::int64_t size) {
    if (const TProgressHandler probe = progressProbe.load())
        probe(position, size);
    TBackgroundRun* run = workerRun;
    if (run == nullptr)
        return;
    if (run->cancel_.load())
        throw EAbort();
    emit run->progressed(position, size);
}

void TBackgroundRun::Work() {
    workerRun = this;
    TOutcome outcome = TOutcome::Completed;
    try {
        command_.Run(host_);
    } catch (const EAbort&) {
        outcome = TOutcome::Cancelled;
    } catch (...) {
        failure_ = std::current_exception();
        outcome = TOutcome::Failed;
    }
    workerRun = nullptr;
    outcome_.store(outcome);
    emit finished();
}

}  // namespace tessaly
