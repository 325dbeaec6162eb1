#include "cli/batch_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/i18n.h"
#include "cli/passphrase.h"
#include "procs/batch_plan.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly::cli {

namespace {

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

// Finds, before the passphrase is asked for, an output whose folder is missing or cannot be
// written, with the message the file layer would give after it. Pipes, devices and descriptors
// are written where they stand and need no folder.
void CheckOutputFolder(const std::string& output) {
    if (IsDescriptorOutput(output))
        return;
    struct stat status {};
    if (stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw EFCreateError(output, EISDIR);
    if (stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return;
    const std::string folder = std::filesystem::path(FullPath(output)).parent_path().string();
    if (stat(folder.c_str(), &status) != 0)
        throw EFCreateError(output, errno);
    if (!S_ISDIR(status.st_mode))
        throw EFCreateError(output, ENOTDIR);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw EFCreateError(
            output,
            TFailure{.kind = TFailureKind::ReadOnlyFolder, .error = errno, .folder = folder});
    }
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
    command.add_option("FILE", options.files, filesHelp)->required();
}

std::string ReportText(const std::string& message) {
    return message.ends_with("。") ? message : ErrorReportText(message);
}

int Fail(const std::string& message) {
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

std::optional<int> TBatchRunner::MakeJobs() {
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
            jobs_.push_back({file, (std::filesystem::path(*options_.outputDir) / name).string()});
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
    jobs_.push_back(
        {InputPathOf(options_.files[0]), count == 2 ? OutputPathOf(options_.files[1]) : ""});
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
    for (const TBatchJob& job : jobs_)
        pairs.push_back({job.input, job.output});
    const std::vector<TClash> clashes = PlanBatch(pairs, readFiles);
    for (const TClash& clash : clashes)
        Fail(ClashText(clash, jobs_, readFiles, Several()));
    if (!clashes.empty())
        return kExitFailure;
    return std::nullopt;
}

bool TBatchRunner::Check() {
    std::vector<TBatchJob> ready;
    for (TBatchJob& job : jobs_) {
        if (job.output.empty()) {
            ready.push_back(job);
            continue;
        }
        try {
            if (rules_.checkOutput)
                rules_.checkOutput(job.output);
            CheckOutputFolder(job.output);
            TFileOutputStream::CheckTarget(job.output);
            job.replace = options_.force || MayReplace(job.output);
            ready.push_back(job);
        } catch (const EOutputExists& e) {
            code_ = Fail(FailureMessage(e, ForceHint()));
        } catch (const Exception& e) {
            code_ = Fail(FailureMessage(e));
        }
    }
    jobs_ = std::move(ready);
    return !jobs_.empty();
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
    std::int64_t total = 0;
    for (const TBatchJob& job : jobs_)
        total += InputSize(job.input);
    TRunSettings settings;
    settings.progress = bar_.Start(total, !options_.quiet && isatty(STDERR_FILENO));
    settings.progressInterval = kBarInterval;
    bool partial = false;  // some bytes of an input were lost
    for (const TBatchJob& job : jobs_) {
        settings.replaceExisting = job.replace;
        try {
            const int code = work(job, settings);
            if (code == kExitPartial)
                partial = true;
            else if (code != kExitDone)
                code_ = code;
            else
                SayWritten(job);
        } catch (const EOutputExists& e) {
            code_ = Fail(FailureMessage(e, ForceHint()));
        } catch (const Exception& e) {
            code_ = Fail(FailureMessage(e));
        }
        bar_.FileDone(InputSize(job.input));
    }
    bar_.End();
    return code_ == kExitDone && partial ? kExitPartial : code_;
}

}  // namespace tessaly::cli
