// One run of the encryption command on a worker thread, so that the window stays painted and can
// offer a cancel while a large file is transformed. The command and its host are called on the
// worker only; the run reports its progress and its end through queued signals, which arrive on
// the thread that made it.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "procs/crypt_procs.h"

namespace tessaly {

class TCommandHost;
class TEncryptionCommand;

// How often a run reports its progress: every MiB of input.
inline constexpr std::int32_t kRunProgressInterval = 1 << 20;

class TBackgroundRun : public QObject {
    Q_OBJECT
public:
    enum class TOutcome { Running, Completed, Cancelled, Failed };

    // The command and the host must outlive the run.
    TBackgroundRun(TEncryptionCommand& command, TCommandHost& host, QObject* parent = nullptr);
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;
    // Cancels a run still going and waits for the worker.
    ~TBackgroundRun() override;

    // Starts command.Run(host) on the worker, which reports through progressed() every
    // kRunProgressInterval bytes. Sets the procedures' progress hook (ProgressHandler and
    // ProgressInterval) for the whole process; it reports on the workers of runs only.
    void Start();

    // Asks the run to stop. Safe from any thread; the run stops at its next progress call with
    // EAbort, which the file procedures unwind like any failure.
    void Cancel();

    // Whether Cancel() has been called. Safe from any thread.
    bool CancelAsked() const { return cancel_.load(); }

    // Blocks until the worker has ended (at once when it has).
    void Wait();

    // Running until the worker has ended, then how the run ended.
    TOutcome Outcome() const { return outcome_.load(); }

    // Throws again what the run raised, when it failed.
    void RethrowFailure() const;

    // On a worker: whether its run has been asked to stop. False on any other thread.
    static bool CancelRequested();

    // Called on the worker at each progress call, before the cancel is looked at. Tests use it
    // to hold a run in the middle; nullptr (the default) calls nothing.
    static void SetProgressProbe(TProgressHandler probe);

signals:
    // The input position and size, as the procedures report them.
    void progressed(qint64 position, qint64 size);
    // The worker has ended; Outcome() tells how.
    void finished();

private:
    static void ReportProgress(std::int64_t position, std::int64_t size);
    void Work();

    TEncryptionCommand& command_;
    TCommandHost& host_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> cancel_{false};
    std::exception_ptr failure_;  // written by the worker before the outcome
    std::atomic<TOutcome> outcome_{TOutcome::Running};
};

}  // namespace tessaly
