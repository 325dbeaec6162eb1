// One way from files to files for every command of tessaly-cli that writes them. A command hands
// the runner its command line's files (INPUT OUTPUT, or --output-dir DIR and the inputs) and
// every other file it reads; the runner plans the batch (no output may be a file the run reads,
// nor be written twice), checks every output before any question or byte written, keeps one
// progress bar over the run, says where each file went, and ends with one of the exit codes of
// cli/exit_codes.h. The command brings only how one input becomes one output.
//
// With -R each FOLDER is walked (procs/tree_walk.h) and its files' outputs mirror the tree under
// --output-dir; --skip-existing passes over the outputs that exist (a finished file: outputs are
// put in place whole or not at all); --report FILE records every file of the run, and a run over
// trees ends with a summary (cli/run_report.h).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/progress.h"
#include "cli/run_report.h"
#include "procs/run_settings.h"

namespace tessaly::cli {

// The options that every command writing files takes.
struct TBatchOptions {
    std::vector<std::string> files;
    std::optional<std::string> outputDir;
    bool quiet = false;
    bool force = false;
    bool recursive = false;     // -R: walk each FOLDER
    bool skipExisting = false;  // pass over every output that exists
    std::optional<std::string> report;
};

// Adds -q, -f, --output-dir, -R, --skip-existing, --report and the FILE arguments, described by
// filesHelp, to command; the help of -q and --output-dir is that of the legacy commands unless
// given.
void AddBatchOptions(CLI::App& command, TBatchOptions& options, const char* filesHelp,
                     const char* quietHelp = nullptr, const char* outputDirHelp = nullptr);

struct TBatchJob {
    std::string input;
    std::string output;    // empty: the job only reads its input (recover without OUTPUT)
    bool replace = false;  // the output may replace an existing file
    std::string mirror;    // -R: the output's folder below --output-dir, made before the job
};

// The inputs of a command line: each FILE, and with recursive the files of each FOLDER, each
// file once (two names of one file give one input, the first). What was passed over (links,
// special files, a second name) is recorded as skipped, a folder that cannot be read as failed.
struct TInputFile {
    std::string path;
    std::string relative;  // its path below its FOLDER, or its name for a FILE
};
struct TInputs {
    std::vector<TInputFile> files;
    std::vector<TFileRecord> passedOver;
    bool failed = false;  // a FOLDER or a folder in it could not be read
};
// leave: a folder not to walk into (the output folder). Reports each skip on standard error
// unless quiet, and each failure.
TInputs GatherInputs(const std::vector<std::string>& arguments, bool recursive,
                     const std::optional<std::string>& leave, bool quiet);

// The message of a --report FILE that would be a file the run reads or another output.
std::string ReportClashText(const std::string& report);
// Refuses --report FILE that exists (unless force) or cannot be written, before any work:
// whether it may be written, and if so whether it replaces a file.
std::optional<bool> CheckReport(const std::string& report, bool force);
// Writes the records to the report; false once the failure is reported.
bool WriteReport(const TRunRecords& records, const std::string& report, bool replace);

// What sets a command's batch apart from the others'.
struct TBatchRules {
    // INPUT alone is a job that writes nothing.
    bool outputOptional = false;
    // The output is binary and never written to a terminal.
    bool binaryOutput = false;
    // What is said for each file written ("{}" the input, "{}" the output), in the user's
    // language; nullptr when the command says it itself.
    const char* writtenText = nullptr;
    // Refuses, by throwing Exception, an output that the command cannot write.
    std::function<void(const std::string& output)> checkOutput;
};

class TBatchRunner {
public:
    TBatchRunner(const TBatchOptions& options, TBatchRules rules);

    // Makes the jobs of the command line and plans them against each other and against
    // readFiles, the other files the run reads ("-": standard input). The exit code when the run
    // ends here: kExitUsage for files that make no jobs, kExitFailure with one message per clash.
    std::optional<int> Plan(const std::vector<std::string>& readFiles);
    // Checks each job's output (its folder, an existing file that only -f or a yes at the
    // terminal may replace, what the command refuses), before the passphrase and the work. A
    // refused job is reported and left out; false when no job is left.
    bool Check();

    // The jobs, planned, and after Check() the ones that passed.
    const std::vector<TBatchJob>& Jobs() const { return jobs_; }
    bool Quiet() const { return options_.quiet; }
    bool Force() const { return options_.force; }
    bool Several() const { return options_.outputDir.has_value(); }

    // How one input becomes one output, under settings that carry the bar and whether the output
    // may replace a file: kExitDone, kExitPartial when bytes were lost, or kExitFailure once it
    // has reported its failure. What it throws is reported here.
    using TWork = std::function<int(const TBatchJob& job, const TRunSettings& settings)>;
    // Runs work over every job, a failed one not stopping the others, with one bar over all of
    // them; the run's exit code, its earlier failures included.
    int Run(const TWork& work);

    // The row that the job in progress was read or written under, for the report.
    void NoteRow(int row) { row_ = row; }

    // Says where the job's input went, unless the run is quiet or the command says it itself;
    // once for each job (Run says it after the work when the work has not).
    void SayWritten(const TBatchJob& job);

    // The bar of the run, for a command that waits for something besides the work (an scrypt
    // key) before its bytes flow.
    TProgressBar& Bar() { return bar_; }
    // The exit code so far: kExitFailure once any job failed. After a Check() that left no job,
    // the run's exit code, its report written and its summary said.
    int Code() const { return code_; }

private:
    std::optional<int> MakeJobs();
    std::optional<int> MakeTreeJobs();
    // Writes the report and says the summary, once the run is over.
    void Finish();
    // size: the input's, when known.
    void Record(const TBatchJob& job, TOutcome outcome, std::string reason,
                std::optional<std::int64_t> size = std::nullopt);

    const TBatchOptions& options_;
    TBatchRules rules_;
    std::vector<TBatchJob> jobs_;
    TProgressBar bar_;
    int code_ = kExitDone;
    const TBatchJob* said_ = nullptr;  // the job whose output was said to be written
    TRunRecords records_;
    std::optional<int> row_;
    bool reportReplaces_ = false;
    bool finished_ = false;
};

// Inside the handler of SIGINT, SIGTERM and SIGHUP, during a run of several files: says how many
// were done, skipped and failed and how many are left. Async-signal-safe.
void SayRunCountsOnSignal();

// The report of a failure on standard error (the bar's line cleared); kExitFailure. During a
// job of a batch, the message is kept as the reason in the run's records.
int Fail(const std::string& message);
// A message as the error report shows it: with the full stop that a translated message may
// carry already.
std::string ReportText(const std::string& message);
// Appended to the file layer's "File exists" message.
const char* ForceHint();

// Whether output names a descriptor that the program has open (standard output as "-",
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), which is written as it stands.
bool IsDescriptorOutput(const std::string& output);
// Where what is said about a file written to output goes: standard output, or standard error
// when output is standard output's file, however it is spelled.
std::ostream& MessagesFor(const std::string& output);

// "-" as INPUT is standard input, as OUTPUT standard output.
std::string InputPathOf(const std::string& argument);
std::string OutputPathOf(const std::string& argument);

// The size of a regular file, else 0: what a file adds to the bar.
std::int64_t InputSize(const std::string& path);

// Whether an existing regular file at output may be replaced: when the person at the terminal
// says so; otherwise throws EOutputExists. Pipes, devices and descriptors are written, not
// replaced (false).
bool MayReplace(const std::string& output);

}  // namespace tessaly::cli
