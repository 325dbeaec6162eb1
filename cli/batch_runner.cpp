#include "cli/batch_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <unordered_map>

#include "cli/i18n.h"
#include "cli/passphrase.h"
#include "procs/batch_plan.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"
#include "procs/tree_walk.h"

namespace tessaly::cli {

namespace {

// Where Fail keeps its message during a job of a batch: the reason in the run's records.
std::string* failureReason = nullptr;

// The counts of the run under way, for the handler of the termination signals; shown when set.
volatile sig_atomic_t countsShown = 0;
volatile sig_atomic_t doneCount = 0;
volatile sig_atomic_t skippedCount = 0;
volatile sig_atomic_t failedCount = 0;
volatile sig_atomic_t leftCount = 0;
const char* countsText = nullptr;  // translated before the run: "{}" for each count

// Writes n in decimal to standard error: async-signal-safe.
void WriteNumber(long n) {
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && at > 0);
    if (write(STDERR_FILENO, digits + at, sizeof digits - at) < 0) {
        // Nothing more to do about a terminal that is gone.
    }
}

// A path below folder: folder/relative.
std::string Below(const std::string& folder, const std::string& relative) {
    return (std::filesystem::path(folder) / relative).string();
}

std::string Quoted(const std::string& path) {
    return QuotedName(FullPath(path));
}

// Whether writing path would write to a terminal.
bool IsTerminal(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = isatty(fd);
    close(fd);
    return terminal;
}

// Whether output is the file that standard output has open, however it is spelled.
bool IsStandardOutput(const std::string& output) {
    std::optional<int> fd = DescriptorOf(output, true);
    if (output == "-" || fd == STDOUT_FILENO)
        return true;
    struct stat named {
    }, open{};
    const bool known = fd ? fstat(*fd, &named) == 0 : stat(output.c_str(), &named) == 0;
    return known && fstat(STDOUT_FILENO, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// What the folder of the outputs checked last was found to be, so that the outputs of a batch,
// which most often share one folder, have it looked at once.
struct TFolderVerdict {
    enum class TKind { None, Writable, Missing, NotFolder, ReadOnly };
    TKind kind = TKind::None;
    std::string folder;
    int error = 0;
    // The folder as the last output that passed every check spelled it (its path up to the last
    // "/"), once one has.
    std::optional<std::string> passedSpelling;
};

// The path up to and with its last "/" ("" for a name alone): two outputs spelled with the same
// one are in the same folder, reached the same way.
std::string_view FolderSpelling(std::string_view output) {
    const std::size_t slash = output.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : output.substr(0, slash + 1);
}

// Whether output names nothing in the folder of an output that passed every check: the folder's
// checks would find what they found then, and a name that names nothing has none of its own to
// fail, so they are not made again (the run makes them all in any case). One lstat, where the
// checks take seven calls.
bool NamesNothingInPassedFolder(const std::string& output, const TFolderVerdict& last) {
    if (!last.passedSpelling || IsDescriptorOutput(output))
        return false;
    const std::string_view spelling = FolderSpelling(output);
    const std::string_view name = std::string_view(output).substr(spelling.size());
    if (name.empty() || name == "." || name == ".." || spelling != *last.passedSpelling)
        return false;
    struct stat status {};
    return lstat(output.c_str(), &status) != 0 && errno == ENOENT;
}

// Finds, before the passphrase is asked for, an output whose folder is missing or cannot be
// written, with the message the file layer would give after it. Pipes, devices and descriptors
// are written where they stand and need no folder. last: the verdict on the folder looked at
// before, which it reuses for the same folder and else replaces. True when the output's folder
// was found writable, false when the output needs none.
bool CheckOutputFolder(const std::string& output, TFolderVerdict& last) {
    using TKind = TFolderVerdict::TKind;
    if (IsDescriptorOutput(output))
        return false;
    struct stat status {};
    if (stat(output.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            throw EFCreateError(output, EISDIR);
        if (!S_ISREG(status.st_mode))
            return false;
    }
    std::string folder = std::filesystem::path(FullPath(output)).parent_path().string();
    if (last.kind == TKind::None || last.folder != folder) {
        last = {TKind::Writable, std::move(folder), 0, std::nullopt};
        if (stat(last.folder.c_str(), &status) != 0)
            last = {TKind::Missing, std::move(last.folder), errno, std::nullopt};
        else if (!S_ISDIR(status.st_mode))
            last.kind = TKind::NotFolder;
        else if (access(last.folder.c_str(), W_OK | X_OK) != 0)
            last = {TKind::ReadOnly, std::move(last.folder), errno, std::nullopt};
    }
    switch (last.kind) {
        case TKind::Missing:
            throw EFCreateError(output, last.error);
        case TKind::NotFolder:
            throw EFCreateError(output, ENOTDIR);
        case TKind::ReadOnly:
            throw EFCreateError(output, TFailure{.kind = TFailureKind::ReadOnlyFolder,
                                                 .error = last.error,
                                                 .folder = last.folder});
        case TKind::None:
        case TKind::Writable:
            break;
    }
    return true;
}

// The message of one clash, naming both files.
std::string ClashText(const TClash& clash, const std::vector<TBatchJob>& jobs,
                      const std::vector<std::string>& readFiles, bool several) {
    const TBatchJob& job = jobs[clash.pair];
    switch (clash.kind) {
        case TClashKind::OwnInput:
            // The file layer's own words for it, where there is only the one pair.
            if (!several)
                return FailureMessage(
                    EFCreateError(job.output, TFailure{.kind = TFailureKind::InputItself}));
            return Fill(Tr("The output of \"{}\" would be \"{}\", the input itself; nothing "
                           "was written"),
                        {Quoted(job.input), Quoted(job.output)});
        case TClashKind::OtherInput:
            return Fill(Tr("The output of \"{}\" would be \"{}\", which is the input \"{}\" "
                           "of this batch; nothing was written"),
                        {Quoted(job.input), Quoted(job.output), Quoted(jobs[clash.other].input)});
        case TClashKind::ReadFile:
            return Fill(Tr("The output of \"{}\" would be \"{}\", which is \"{}\", a file "
                           "that this run reads; nothing was written"),
                        {Quoted(job.input), Quoted(job.output),
                         readFiles[clash.other] == "-" ? Tr("standard input")
                                                       : Quoted(readFiles[clash.other])});
        case TClashKind::SharedOutput:
            break;
    }
    return Fill(Tr("\"{}\" and \"{}\" would both be written to \"{}\"; nothing was written"),
                {Quoted(jobs[clash.other].input), Quoted(job.input), Quoted(job.output)});
}

}  // namespace

void AddBatchOptions(CLI::App& command, TBatchOptions& options, const char* filesHelp,
                     const char* quietHelp, const char* outputDirHelp) {
    command.add_flag("-q,--quiet", options.quiet,
                     quietHelp ? quietHelp
                               : Tr("No progress bar, no completion message and no warning "
                                    "about a weak row"));
    command.add_flag("-f,--force", options.force,
                     Tr("Replace an existing OUTPUT without asking (without it, a terminal is "
                        "asked and a script fails)"));
    command
        .add_option("--output-dir", options.outputDir,
                    outputDirHelp ? outputDirHelp
                                  : Tr("Take every FILE as an input and write DIR/<its name>; "
                                       "the passphrase is asked once, and a failed file does "
                                       "not stop the others"))
        ->type_name("DIR");
    command.add_flag("-R,--recursive", options.recursive,
                     Tr("Take each FILE that is a folder as a whole tree: every file in it and in "
                        "its folders, written to the same place under DIR (links are not "
                        "followed, pipes and devices are skipped, two names of one file are "
                        "done once)"));
    command
        .add_flag("--skip-existing", options.skipExisting,
                  Tr("Pass over every output that exists already (outputs are put in place "
                     "whole, so it is a finished one): a run stopped midway, run again, does "
                     "the rest"))
        ->excludes("--force");
    command
        .add_option("--report", options.report,
                    Tr("Write one JSON line per file to REPORT: input, output, row, outcome "
                       "(done, skipped, refused, failed, partial), bytes in and out, and the "
                       "reason for anything not done"))
        ->type_name("REPORT");
    command.add_option("FILE", options.files, filesHelp)->required();
}

TInputs GatherInputs(const std::vector<std::string>& arguments, bool recursive,
                     const std::optional<std::string>& leave, bool quiet) {
    TInputs inputs;
    const std::optional<TFolderIdentity> leaveFolder =
        leave ? FolderIdentityOf(*leave) : std::nullopt;
    std::vector<TTreeFile> files;
    std::vector<TTreeSkip> skips;
    for (const std::string& argument : arguments) {
        if (recursive && FolderIdentityOf(argument)) {
            try {
                WalkTree(argument, leaveFolder, files, skips);
            } catch (const Exception& e) {
                const std::string message = FailureMessage(e);
                Fail(message);
                inputs.passedOver.push_back(
                    {argument, {}, {}, TOutcome::Failed, 0, 0, message, {}});
                inputs.failed = true;
            }
            continue;
        }
        // A file named on the command line is taken as it is; the file layer judges it.
        struct stat status {};
        const bool regular = stat(argument.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        files.push_back({argument, std::filesystem::path(argument).filename().string(),
                         regular ? status.st_size : 0, regular ? status.st_dev : 0,
                         regular ? status.st_ino : 0, regular ? status.st_nlink : 1});
    }
    // Two names of one file (one that has several links, or one found under two FILEs): the
    // first is done, the others are passed over. Only those files are held in the index.
    std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
    for (TTreeFile& file : files) {
        if (recursive && file.inode != 0 && (file.links > 1 || arguments.size() > 1)) {
            const auto [first, added] =
                seen.try_emplace({file.device, file.inode}, inputs.files.size());
            if (!added) {
                const std::string& firstName = inputs.files[first->second].path;
                const std::string reason =
                    Fill(Tr("another name of \"{}\", which is done once"), {QuotedName(firstName)});
                if (!quiet) {
                    std::cerr << Fill(Tr("\"{}\" skipped: {}"), {QuotedName(file.path), reason})
                              << '\n';
                }
                inputs.passedOver.push_back(
                    {file.path, {}, {}, TOutcome::Skipped, file.size, 0, reason, {}});
                continue;
            }
        }
        inputs.files.push_back({std::move(file.path), std::move(file.relative)});
    }
    for (const TTreeSkip& skip : skips) {
        if (skip.kind == TTreeSkipKind::Unreadable) {
            const std::string reason = Fill(Tr("the folder cannot be read: {}"), {skip.reason});
            Fail(Fill(Tr("\"{}\": {}"), {QuotedName(skip.path), reason}));
            inputs.passedOver.push_back({skip.path, {}, {}, TOutcome::Failed, 0, 0, reason, {}});
            inputs.failed = true;
            continue;
        }
        const std::string reason = skip.kind == TTreeSkipKind::Link
                                       ? Tr("a symbolic link")
                                       : Tr("a pipe, socket or device, which is never opened");
        if (!quiet)
            std::cerr << Fill(Tr("\"{}\" skipped: {}"), {QuotedName(skip.path), reason}) << '\n';
        inputs.passedOver.push_back({skip.path, {}, {}, TOutcome::Skipped, 0, 0, reason, {}});
    }
    return inputs;
}

std::string ReportClashText(const std::string& report) {
    return Fill(Tr("The report \"{}\" would be a file that this run reads or writes; nothing "
                   "was written"),
                {Quoted(report)});
}

std::optional<bool> CheckReport(const std::string& report, bool force) {
    try {
        TFolderVerdict folder;
        CheckOutputFolder(report, folder);
        TFileOutputStream::CheckTarget(report);
        return force || MayReplace(report);
    } catch (const EOutputExists& e) {
        Fail(FailureMessage(e, ForceHint()));
    } catch (const Exception& e) {
        Fail(FailureMessage(e));
    }
    return std::nullopt;
}

bool WriteReport(const TRunRecords& records, const std::string& report, bool replace) {
    try {
        records.WriteReport(report, replace);
        return true;
    } catch (const EOutputExists& e) {
        Fail(FailureMessage(e, ForceHint()));
    } catch (const Exception& e) {
        Fail(FailureMessage(e));
    }
    return false;
}

void SayRunCountsOnSignal() {
    const char* text = countsText;
    if (!countsShown || !text)
        return;
    const long counts[] = {doneCount, skippedCount, failedCount, leftCount};
    std::size_t next = 0;
    const char* start = text;
    for (const char* at = text; *at; ++at) {
        if (at[0] == '{' && at[1] == '}' && next < 4) {
            if (write(STDERR_FILENO, start, static_cast<std::size_t>(at - start)) < 0)
                return;
            WriteNumber(counts[next++]);
            start = at + 2;
            ++at;
        }
    }
    const char* end = start;
    while (*end)
        ++end;
    if (write(STDERR_FILENO, start, static_cast<std::size_t>(end - start)) < 0 ||
        write(STDERR_FILENO, "\n", 1) < 0) {
        // Nothing more to do about a terminal that is gone.
    }
}

std::string ReportText(const std::string& message) {
    return message.ends_with("。") ? message : ErrorReportText(message);
}

int Fail(const std::string& message) {
    if (failureReason && failureReason->empty())
        *failureReason = message;
    ClearProgressLine();
    std::cerr << ReportText(message) << '\n';
    return kExitFailure;
}

const char* ForceHint() {
    return Tr("; use -f or --force to replace it");
}

bool IsDescriptorOutput(const std::string& output) {
    return output == "-" || DescriptorOf(output, true).has_value();
}

std::ostream& MessagesFor(const std::string& output) {
    return !output.empty() && IsStandardOutput(output) ? std::cerr : std::cout;
}

std::string InputPathOf(const std::string& argument) {
    return argument == "-" ? "/dev/stdin" : argument;
}

std::string OutputPathOf(const std::string& argument) {
    return argument == "-" ? "/dev/stdout" : argument;
}

std::int64_t InputSize(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

bool MayReplace(const std::string& output) {
    if (IsDescriptorOutput(output))
        return false;
    struct stat status {};
    if (stat(output.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (CanAsk() && AskYesNo(Fill(Tr("\"{}\" exists. Replace it? [y/N] "), {QuotedName(output)})))
        return true;
    throw EOutputExists(output);
}

TBatchRunner::TBatchRunner(const TBatchOptions& options, TBatchRules rules)
    : options_(options), rules_(std::move(rules)) {}

std::optional<int> TBatchRunner::MakeTreeJobs() {
    if (!options_.outputDir && !rules_.outputOptional) {
        std::cerr << Tr("With -R the outputs mirror each folder under --output-dir DIR; give it.\n"
                        "Run with --help for more information.")
                  << '\n';
        return kExitUsage;
    }
    for (const std::string& file : options_.files) {
        if (file == "-") {
            std::cerr << Tr("With -R every FILE must name a file or a folder; \"-\" does not.")
                      << '\n';
            return kExitUsage;
        }
    }
    TInputs inputs = GatherInputs(options_.files, true, options_.outputDir, options_.quiet);
    for (TFileRecord& record : inputs.passedOver)
        records_.Add(std::move(record));
    if (inputs.failed)
        code_ = kExitFailure;
    jobs_.reserve(inputs.files.size());
    for (TInputFile& file : inputs.files) {
        TBatchJob job{std::move(file.path), {}, false, {}};
        if (options_.outputDir) {
            job.output = Below(*options_.outputDir, file.relative);
            job.mirror = std::filesystem::path(file.relative).parent_path().string();
        }
        jobs_.push_back(std::move(job));
    }
    return std::nullopt;
}

std::optional<int> TBatchRunner::MakeJobs() {
    if (options_.skipExisting && options_.force) {
        std::cerr << Tr("--skip-existing keeps every existing output and -f replaces it; give "
                        "one of them.")
                  << '\n';
        return kExitUsage;
    }
    if (options_.recursive)
        return MakeTreeJobs();
    if (options_.outputDir) {
        // Each FILE into the folder, under its own name.
        for (const std::string& file : options_.files) {
            const std::filesystem::path name = std::filesystem::path(file).filename();
            if (file == "-" || name.empty()) {
                std::cerr << Fill(Tr("With --output-dir every FILE must name a file; \"{}\" "
                                     "does not."),
                                  {file})
                          << '\n';
                return kExitUsage;
            }
            jobs_.push_back({file, Below(*options_.outputDir, name.string()), false, {}});
        }
        return std::nullopt;
    }
    const std::size_t count = options_.files.size();
    if (count != 2 && !(rules_.outputOptional && count == 1)) {
        std::cerr << Tr("Give INPUT and OUTPUT, or --output-dir DIR and the files.\n"
                        "Run with --help for more information.")
                  << '\n';
        return kExitUsage;
    }
    jobs_.push_back({InputPathOf(options_.files[0]),
                     count == 2 ? OutputPathOf(options_.files[1]) : "",
                     false,
                     {}});
    if (rules_.binaryOutput && IsTerminal(jobs_[0].output)) {
        return Fail(
            Tr("Encrypted data is binary and is not written to a terminal; give an OUTPUT "
               "file or redirect standard output"));
    }
    return std::nullopt;
}

std::optional<int> TBatchRunner::Plan(const std::vector<std::string>& readFiles) {
    if (const std::optional<int> refused = MakeJobs())
        return refused;
    std::vector<TBatchPair> pairs;
    pairs.reserve(jobs_.size() + 1);
    for (const TBatchJob& job : jobs_)
        pairs.push_back({job.input, job.output});
    // The report is one more output of the run, which reads nothing.
    if (options_.report)
        pairs.push_back({{}, OutputPathOf(*options_.report)});
    const std::vector<TClash> clashes = PlanBatch(pairs, readFiles);
    for (const TClash& clash : clashes) {
        if (clash.pair == jobs_.size()) {
            Fail(ReportClashText(*options_.report));
        } else {
            Fail(ClashText(clash, jobs_, readFiles, Several()));
        }
    }
    if (!clashes.empty())
        return kExitFailure;
    return std::nullopt;
}

bool TBatchRunner::Check() {
    if (options_.report) {
        const std::optional<bool> replaces =
            CheckReport(OutputPathOf(*options_.report), options_.force);
        if (!replaces) {
            // No run without the report that was asked for.
            code_ = kExitFailure;
            jobs_.clear();
            finished_ = true;
            return false;
        }
        reportReplaces_ = *replaces;
    }
    std::vector<TBatchJob> ready;
    ready.reserve(jobs_.size());
    TFolderVerdict folder;
    for (TBatchJob& job : jobs_) {
        if (job.output.empty()) {
            ready.push_back(std::move(job));
            continue;
        }
        struct stat status {};
        // A finished output is a file put in place; standard output, a pipe or a device is
        // written as always.
        if (options_.skipExisting && !IsDescriptorOutput(job.output) &&
            lstat(job.output.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            Record(job, TOutcome::Skipped, Tr("the output exists"));
            continue;
        }
        try {
            if (rules_.checkOutput)
                rules_.checkOutput(job.output);
            if (NamesNothingInPassedFolder(job.output, folder)) {
                job.replace = options_.force;
                ready.push_back(std::move(job));
                continue;
            }
            // A folder of the mirror that is still to be made holds nothing to check.
            const bool folderMade =
                !options_.recursive ||
                stat(std::filesystem::path(FullPath(job.output)).parent_path().c_str(), &status) ==
                    0;
            if (folderMade) {
                const bool folderWritable = CheckOutputFolder(job.output, folder);
                TFileOutputStream::CheckTarget(job.output);
                if (folderWritable)
                    folder.passedSpelling = FolderSpelling(job.output);
            }
            job.replace = options_.force || MayReplace(job.output);
            ready.push_back(std::move(job));
        } catch (const EOutputExists& e) {
            const std::string message = FailureMessage(e, ForceHint());
            code_ = Fail(message);
            Record(job, TOutcome::Refused, message);
        } catch (const Exception& e) {
            const std::string message = FailureMessage(e);
            code_ = Fail(message);
            Record(job, TOutcome::Refused, message);
        }
    }
    jobs_ = std::move(ready);
    if (jobs_.empty())
        Finish();
    return !jobs_.empty();
}

void TBatchRunner::Record(const TBatchJob& job, TOutcome outcome, std::string reason,
                          std::optional<std::int64_t> size) {
    const bool written = outcome == TOutcome::Done || outcome == TOutcome::Partial;
    std::int64_t bytesIn = 0, bytesOut = 0;
    if (options_.report) {  // the sizes are the report's only
        bytesIn = size ? *size : InputSize(job.input);
        if (written && !job.output.empty())
            bytesOut = InputSize(job.output);
    }
    TFileRecord record{job.input,         job.output, written ? row_ : std::nullopt,
                       outcome,           bytesIn,    bytesOut,
                       std::move(reason), {}};
    if (outcome == TOutcome::Failed && record.reason.empty())
        record.reason = Tr("failed; see the messages above");
    records_.Add(std::move(record));
}

void TBatchRunner::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (options_.report &&
        !WriteReport(records_, OutputPathOf(*options_.report), reportReplaces_)) {
        code_ = kExitFailure;
    }
    if (options_.recursive)
        records_.Summarize(options_.quiet);
}

void TBatchRunner::SayWritten(const TBatchJob& job) {
    if (said_ == &job || !rules_.writtenText || options_.quiet || job.output.empty())
        return;
    said_ = &job;
    ClearProgressLine();
    // Never into the data written to standard output.
    std::ostream& messages = MessagesFor(job.output);
    messages << Fill(rules_.writtenText, {job.input, job.output}) << '\n';
    messages.flush();
}

int TBatchRunner::Run(const TWork& work) {
    // The inputs' sizes are for the bar and the report only.
    const bool barShown = !options_.quiet && isatty(STDERR_FILENO);
    std::int64_t total = 0;
    std::vector<std::int64_t> sizes(jobs_.size());
    if (barShown || options_.report) {
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            sizes[i] = InputSize(jobs_[i].input);
            total += sizes[i];
        }
    }
    TRunSettings settings;
    settings.progress = bar_.Start(total, static_cast<std::int64_t>(jobs_.size()), barShown);
    settings.progressInterval = kBarInterval;
    // What a signal says, for a run of several files.
    sig_atomic_t skipped = 0, failed = 0;
    for (const TFileRecord& record : records_.Records()) {
        if (record.outcome == TOutcome::Skipped)
            ++skipped;
        else if (record.outcome != TOutcome::Done)
            ++failed;
    }
    doneCount = 0;
    skippedCount = skipped;
    failedCount = failed;
    leftCount = static_cast<sig_atomic_t>(jobs_.size());
    countsText = Tr("Stopped: {} done, {} skipped, {} failed, {} left.");
    countsShown = options_.recursive || jobs_.size() > 1;
    bool partial = false;                   // some bytes of an input were lost
    std::optional<std::string> mirrorMade;  // the job before's folder of the mirror, once made
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const TBatchJob& job = jobs_[i];
        settings.replaceExisting = job.replace;
        row_.reset();
        std::string reason;
        failureReason = &reason;
        TOutcome outcome = TOutcome::Failed;
        try {
            if (options_.recursive && !job.output.empty() && mirrorMade != job.mirror) {
                mirrorMade.reset();
                MakeMirrorFolders(*options_.outputDir, job.mirror);
                mirrorMade = job.mirror;
            }
            const int code = work(job, settings);
            if (code == kExitPartial) {
                partial = true;
                outcome = TOutcome::Partial;
                reason = Tr("some bytes of the input were lost");
            } else if (code != kExitDone) {
                code_ = code;
            } else {
                outcome = TOutcome::Done;
                SayWritten(job);
            }
        } catch (const EOutputExists& e) {
            code_ = Fail(FailureMessage(e, ForceHint()));
        } catch (const Exception& e) {
            code_ = Fail(FailureMessage(e));
        }
        failureReason = nullptr;
        Record(job, outcome, std::move(reason), sizes[i]);
        if (outcome == TOutcome::Failed)
            failedCount = failedCount + 1;
        else
            doneCount = doneCount + 1;
        leftCount = leftCount - 1;
        bar_.FileDone(sizes[i]);
    }
    countsShown = 0;
    bar_.End();
    Finish();
    return code_ == kExitDone && partial ? kExitPartial : code_;
}

}  // namespace tessaly::cli
