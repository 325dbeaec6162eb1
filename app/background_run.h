// One run of the encryption command on a worker thread, so that the window stays painted and can
// offer a cancel while a large file is transformed. The job is called on the worker only, with
// settings that report its progress to this run and stop it when it is cancelled; the run reports
// its progress and its end through queued signals, which arrive on the thread that made it.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "procs/run_settings.h"

namespace tessaly {

// How often a run reports its progress: every MiB of input.
inline constexpr std::int32_t kRunProgressInterval = 1 << 20;

class TBackgroundRun : public QObject {
    Q_OBJECT
public:
    enum class TOutcome { Running, Completed, Cancelled, Failed };

    // The work of a run, given the settings it is to pass to the procedures.
    using TJob = std::function<void(const TRunSettings& settings)>;

    explicit TBackgroundRun(TJob job, QObject* parent = nullptr);
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;
    // Cancels a run still going and waits for the worker.
    ~TBackgroundRun() override;

    // Starts the job on the worker, with settings under which it reports through progressed()
    // every kRunProgressInterval bytes and stops once cancelled.
    void Start();

    // Asks the run to stop. Safe from any thread; the run stops after the chunk or at the
    // progress call it is in, with EAbort, which the file procedures unwind like any failure.
    void Cancel();

    // Whether Cancel() has been called. Safe from any thread.
    bool CancelAsked() const { return cancel_.load(); }

    // Blocks until the worker has ended (at once when it has).
    void Wait();

    // Running until the worker has ended, then how the run ended.
    TOutcome Outcome() const { return outcome_.load(); }

    // Throws again what the run raised, when it failed.
    void RethrowFailure() const;

    // Called on the worker of every run at each progress call, before the cancel is looked at.
    // Tests use it to hold a run in the middle; nullptr (the default) calls nothing.
    using TProgressProbe = void (*)(const TBackgroundRun& run, std::int64_t position,
                                    std::int64_t size);
    static void SetProgressProbe(TProgressProbe probe);

signals:
    // The input position and size, as the procedures report them.
    void progressed(qint64 position, qint64 size);
    // The worker has ended; Outcome() tells how.
    void finished();

private:
    void ReportProgress(std::int64_t position, std::int64_t size);
    void Work();

    TJob job_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> cancel_{false};
    std::exception_ptr failure_;  // written by the worker before the outcome
    std::atomic<TOutcome> outcome_{TOutcome::Running};
};

}  // namespace tessaly
