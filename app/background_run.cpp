/*
 * Runs one job on a QThread that Start creates. The worker runs Work, which gives the job settings
 * whose progress callback and cancel flag both point back at this run. The worker then records how
 * the job ended and emits finished. Cancel only sets the atomic flag, which the procedures and
 * ReportProgress both check.
 */
#include "app/background_run.h"

#include <stdexcept>
#include <utility>

#include "procs/exceptions.h"

namespace tessaly {
namespace {

// Shared by every run in the process; atomic because tests set it on one thread and workers read
// it on theirs.
std::atomic<TBackgroundRun::TProgressProbe> progressProbe{nullptr};

}  // namespace

TBackgroundRun::TBackgroundRun(TJob job, QObject* parent) : QObject(parent), job_(std::move(job)) {}

TBackgroundRun::~TBackgroundRun() {
    // The thread's lambda captures this, so the worker must have ended before the members go away.
    Cancel();
    Wait();
}

void TBackgroundRun::Start() {
    if (thread_)
        throw std::logic_error("a run started twice");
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

void TBackgroundRun::SetProgressProbe(TProgressProbe probe) {
    progressProbe.store(probe);
}

void TBackgroundRun::ReportProgress(std::int64_t position, std::int64_t size) {
    if (const TProgressProbe probe = progressProbe.load())
        probe(*this, position, size);
    // The probe runs first, so a test that cancels from the probe stops the run at this same call.
    if (cancel_.load())
        throw EAbort();
    emit progressed(position, size);
}

void TBackgroundRun::Work() {
    TRunSettings settings;
    settings.progress = [this](std::int64_t position, std::int64_t size) {
        ReportProgress(position, size);
    };
    settings.progressInterval = kRunProgressInterval;
    settings.cancel = &cancel_;
    TOutcome outcome = TOutcome::Completed;
    try {
        job_(settings);
    } catch (const EAbort&) {
        outcome = TOutcome::Cancelled;
    } catch (...) {
        failure_ = std::current_exception();
        outcome = TOutcome::Failed;
    }
    // Stored after failure_, so a reader that sees Failed also sees the exception.
    outcome_.store(outcome);
    emit finished();
}

}  // namespace tessaly
