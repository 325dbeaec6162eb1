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

    // The command and the host must outlive the run. Only one run may exist at a time, since the
    // procedures have one progress hook for the whole process.
    TBackgroundRun(TEncryptionCommand& command, TCommandHost& host, QObject* parent = nullptr);
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;
    // Cancels a run still going and waits for the worker.
    ~TBackgroundRun() override;

    // Starts command.Run(host) on the worker, with the progress hook set to report through
    // progressed() every kRunProgressInterval bytes.
    void Start();

    // Asks the run to stop. Safe from any thread; the run stops at its next progress call with
    // EAbort, which the file procedures unwind like any failure.
    void Cancel();

    // Blocks until the worker has ended (at once when it has).
    void Wait();

    // Running until the worker has ended, then how the run ended.
    TOutcome Outcome() const { return outcome_.load(); }

    // Throws again what the run raised, when it failed.
    void RethrowFailure() const;

    // Whether the run now under way has been asked to stop; false when none is.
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
    TProgressHandler savedHandler_ = nullptr;
    std::int32_t savedInterval_ = 0;
};

}  // namespace tessaly
