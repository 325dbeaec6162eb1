// tessaly-cli: the encryption command from a terminal or a script.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/key_digest.h"
#include "cli/batch_runner.h"
#include "cli/exit_codes.h"
#include "cli/i18n.h"
#include "cli/migrate.h"
#include "cli/passphrase.h"
#include "cli/passphrase_list.h"
#include "cli/progress.h"
#include "cli/recover_command.h"
#include "cli/salvage_command.h"
#include "cli/standard_input.h"
#include "procs/algorithms.h"
#include "procs/batch_plan.h"
#include "procs/content_check.h"
#include "procs/crypt_procs.h"
#include "procs/encryption_command.h"
#include "procs/file_streams.h"
#include "procs/identify.h"
#include "procs/termination.h"
#include "tessaly_version.h"

namespace tessaly::cli {

namespace {

// A wrong passphrase or row passes the final block's check about once in 256 decrypts; the output
// is then random bytes, or under the Blowfish rows the right output XORed with a fixed mask,
// which real files almost never are. Judged before a decrypted output is put in place: one that
// would replace an existing file is kept only when -f was given or the person at the terminal
// says so. An output written as it stands (standard output, a pipe) is judged as it went out.
class TOutputJudge {
public:
    TOutputJudge(int row, std::string output, bool force)
        : row_(row), output_(std::move(output)), force_(force) {}

    // The judgement of an output written as it stands: it has gone out already.
    void Judge(std::span<const std::uint8_t> head) {
        looksWrong_ = LooksWronglyDecrypted(head, row_);
    }

    bool Accept(const TPendingOutput& output) {
        Judge(output.head);
        if (!looksWrong_ || !output.replaces || force_)
            return true;
        if (!CanAsk())
            return false;
        ClearProgressLine();
        // What the judgement found depends on what the row's wrong keys give.
        const char* question =
            WrongKeyShape(row_) == TWrongKeyShape::Masked8
                ? Tr("The decrypted output is of no known type, and its bytes look random or "
                     "have statistics that repeat every 8 bytes, as a wrong key of this row "
                     "leaves them: the passphrase or the algorithm row is probably not the one "
                     "that encrypted the file. Replace \"{}\" with it? [y/N] ")
                : Tr("The decrypted output looks like random data: the passphrase or the "
                     "algorithm row is probably not the one that encrypted the file. Replace "
                     "\"{}\" with it? [y/N] ");
        return AskYesNo(Fill(question, {QuotedName(FullPath(output_))}));
    }

    // Whether the output put in place looked like the work of a wrong passphrase or row.
    bool LooksWrong() const { return looksWrong_; }

private:
    int row_;
    std::string output_;
    bool force_;
    bool looksWrong_ = false;
};

// The passphrase for encrypting or decrypting, in code page 936.
TSecretBytes TakePassphrase(const std::optional<std::string>& passphraseFile,
                            TPassphraseEncoding encoding, bool encrypt, bool allowEmpty) {
    TSecretBytes passphrase = TakePassphrase(passphraseFile, encoding, encrypt);
    // An empty passphrase is most often a mistake (an empty file, a pipe whose writer failed);
    // old files may use one, so decrypting under it stays allowed.
    if (encrypt && passphrase.size() == 0 && !allowEmpty) {
        throw Exception(
            Tr("The passphrase is empty; give --allow-empty-passphrase to encrypt under it"));
    }
    return passphrase;
}

// One line per row: number, caption and what its key protects, in columns.
std::string AlgorithmList() {
    std::string list = Tr("ROW  CAPTION           STRENGTH");
    list += '\n';
    for (int row = 0; row < kAlgorithmRowCount; ++row) {
        std::string caption(kAlgorithmCaptions[row]);
        caption.resize(16, ' ');
        list += std::to_string(row) + "    " + caption + "  " +
                Tr(kAlgorithmStrengths[row].english) + "\n";
    }
    return list;
}

// A wrong passphrase or row passes the final block's check about once in 256 decrypts; the output
// is then random bytes, or under the Blowfish rows the right output XORed with a fixed mask,
// which real files almost never are.
void WarnWhenWrong(const std::string& output, int row) {
    ClearProgressLine();
    const std::string name = QuotedName(FullPath(output));
    if (WrongKeyShape(row) == TWrongKeyShape::Masked8) {
        std::cerr << Fill(Tr("Warning: \"{}\" is of no known type, and its bytes look random "
                             "or have statistics that repeat every 8 bytes, as a wrong key of "
                             "this row leaves them: the passphrase or the algorithm row is "
                             "probably not the one that encrypted the file."),
                          {name})
                  << '\n';
    } else {
        std::cerr << Fill(Tr("Warning: \"{}\" looks like random data: the passphrase or the "
                             "algorithm row is probably not the one that encrypted the file."),
                          {name})
                  << '\n';
    }
}

// Whether the passphrase file and an input are one file, however each is spelled (a pipe on
// standard input named /dev/stdin once and - once): the passphrase's reading would take the
// input's first line, or the input's reading the passphrase. Says so when they are. The
// passphrase file is looked at once for every input: passphraseFile is it, passphraseIsStandard
// whether it names standard input.
bool SharesPassphraseFile(const std::string& passphraseFile, const TSameFileCheck& passphrase,
                          bool passphraseIsStandard, const std::string& input) {
    const bool bothStandard = passphraseIsStandard && InputIsStandardInput(input);
    if (!bothStandard && !passphrase.Is(input))
        return false;
    if (InputIsStandardInput(input) || SameFile("-", input)) {
        std::cerr << Tr("Standard input cannot hold both the passphrase and INPUT; give "
                        "the passphrase with --passphrase-file FILE or on the terminal.")
                  << '\n';
    } else {
        std::cerr << Fill(Tr("The passphrase file \"{}\" is the input \"{}\"; give the "
                             "passphrase in another file or on the terminal."),
                          {QuotedName(FullPath(passphraseFile)), QuotedName(FullPath(input))})
                  << '\n';
    }
    return true;
}

// The first argument before any "--" that starts with "-", is none of the options, and looks like
// a file name: an existing path, or one holding "." or "/".
std::optional<std::string> DashFileName(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    std::vector<const CLI::App*> commands = {&app};
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        commands.push_back(command);
    for (const CLI::App* command : commands) {
        for (const CLI::Option* option : command->get_options()) {
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
            for (const std::string& name : option->get_snames())
                names.push_back("-" + name);
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        const std::string name = argument.substr(0, argument.find('='));
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        struct stat status {};
        if (argument.find_first_of("./") != std::string::npos ||
            stat(argument.c_str(), &status) == 0) {
            return argument;
        }
    }
    return std::nullopt;
}

// What identify says of a tree: one line per file, FILE<TAB>ROW<TAB>CAPTION<TAB>VERDICT for the
// likeliest row, and the same in the records for --report.
struct TIdentifyTable {
    bool shown = false;
    TRunRecords* records = nullptr;
};

// Prints the rows that could have made each file; with several files, each file's name comes
// first on a line of its own; as a table, only the likeliest row, after the file's name. 0 when a
// row fits every file.
int Identify(const std::vector<std::string>& files,
             const std::optional<std::string>& passphraseFile, TPassphraseEncoding encoding,
             const TIdentifyTable& table) {
    std::optional<TSecretBytes> passphrase;
    if (passphraseFile) {
        CheckReadable(InputIsStandardInput(*passphraseFile));
        passphrase = PassphraseBytes(ReadPassphraseFile(*passphraseFile), encoding);
    }
    int code = 0;
    for (const std::string& file : files) {
        TFileRecord record{file, {}, {}, TOutcome::Failed, InputSize(file), 0, {}, {}};
        try {
            const std::vector<TRowFit> fits =
                IdentifyFile(file, passphrase ? &*passphrase : nullptr);
            if (table.shown && !fits.empty()) {
                std::cout << QuotedName(file) << '\t' << fits[0].row << '\t'
                          << kAlgorithmCaptions[fits[0].row] << '\t' << RowVerdict(fits[0]) << '\n';
            } else if (!table.shown) {
                if (files.size() > 1)
                    std::cout << QuotedName(file) << ":\n";
                for (const TRowFit& fit : fits) {
                    std::cout << fit.row << '\t' << kAlgorithmCaptions[fit.row] << '\t'
                              << RowVerdict(fit) << '\n';
                }
            }
            if (fits.empty()) {
                record.reason = Fill(Tr("No algorithm row fits \"{}\": every row writes whole "
                                        "blocks of 8 or 16 bytes, at least one (two for the "
                                        "chained rows)."),
                                     {QuotedName(FullPath(file))});
                std::cerr << record.reason << '\n';
                code = kExitFailure;
            } else {
                record.outcome = TOutcome::Done;
                record.row = fits[0].row;
                record.verdict = RowVerdict(fits[0]);
            }
        } catch (const Exception& e) {
            record.reason = FailureMessage(e);
            std::cerr << ReportText(record.reason) << '\n';
            code = kExitFailure;
        }
        if (table.records)
            table.records->Add(std::move(record));
    }
    return code;
}

// How the legacy commands (encrypt, decrypt, --salvage, --passphrase-list) turn one input into one
// output.
struct TLegacyRun {
    int row = kDefaultAlgorithmRow;
    bool encrypt = true;
    bool salvage = false;  // decrypt what a damaged file still gives
};

// The passphrase of a run (code page 936 bytes) and the keys derived from it once for all its
// files.
struct TLegacyKeys {
    explicit TLegacyKeys(const TSecretBytes& passphrase) : passphrase(passphrase) {
        keyed.DeriveKeys(passphrase);
    }
    const TSecretBytes& passphrase;
    TEncryptionCommand keyed;
};

// One file under the row and the keys.
int LegacyJob(TBatchRunner& runner, const TLegacyRun& run, const TBatchJob& job,
              const TLegacyKeys& keys, TRunSettings settings) {
    runner.NoteRow(run.row);
    if (run.salvage)
        return SalvageJob(run.row, job.input, job.output, keys.passphrase, settings,
                          runner.Quiet());
    const TEncryptionRequest request{run.row, job.input, job.output, {}, run.encrypt};
    TOutputJudge judge(run.row, job.output, runner.Force());
    if (!run.encrypt) {
        settings.commitCheck = [&judge](const TPendingOutput& output) {
            return judge.Accept(output);
        };
        settings.writtenOutputCheck = [&judge](std::span<const std::uint8_t> head) {
            judge.Judge(head);
        };
    }
    try {
        keys.keyed.RunUnderKeys(request, settings);
    } catch (const EOutputDiscarded&) {
        return Fail(Fill(Tr("\"{}\" was left as it was; the decrypted output was discarded."),
                         {QuotedName(FullPath(job.output))}));
    } catch (const ECipherException& e) {
        // Among several files, say which one: this message names none.
        Fail(runner.Several() ? "\"" + QuotedName(FullPath(job.input)) + "\": " + e.what()
                              : std::string(e.what()));
        if (!run.encrypt) {
            std::cerr << Tr("The passphrase or the algorithm row is probably not the one "
                            "that encrypted this file.")
                      << '\n';
        }
        return kExitFailure;
    }
    if (judge.LooksWrong()) {
        runner.SayWritten(job);
        WarnWhenWrong(job.output, run.row);
    }
    return kExitDone;
}

// decrypt --passphrase-list: each file under the pair of line and row that fits it best (among
// the rows of -a when it was given).
int ListJob(TBatchRunner& runner, TLegacyRun run, const std::vector<TListCandidate>& candidates,
            bool rowGiven, const TBatchJob& job, const TRunSettings& settings) {
    const std::vector<int> rows = rowGiven ? std::vector<int>{run.row} : std::vector<int>{};
    try {
        const TChosenPair pair = ChoosePair(job.input, candidates, rows);
        if (!runner.Quiet()) {
            ClearProgressLine();
            std::cerr << Fill(Tr("\"{}\": line {} of the passphrase list, row {} ({})"),
                              {job.input, std::to_string(pair.line), std::to_string(pair.row),
                               kAlgorithmCaptions[pair.row]})
                      << '\n';
        }
        run.row = pair.row;
        const TLegacyKeys keys(pair.passphrase);
        return LegacyJob(runner, run, job, keys, settings);
    } catch (const EAbort&) {
        return kExitFailure;  // the person at the terminal said no
    }
}

// CLI11's own words in the help and in its usage errors, in the user's language. Set before any
// command is added: each command takes its groups, formatter and failure message from the
// program.
void LabelHelp(CLI::App& app) {
    app.option_defaults()->group(Tr("Options"));
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.group(Tr("Subcommands"));
    const auto formatter = std::make_shared<CLI::Formatter>();
    // TRANSLATORS: the head of the usage line, as in "Usage: tessaly-cli [OPTIONS] SUBCOMMAND".
    formatter->label("Usage", Tr("Usage"));
    formatter->label("OPTIONS", Tr("OPTIONS"));
    formatter->label("SUBCOMMAND", Tr("SUBCOMMAND"));
    formatter->label("Positionals", Tr("Positionals"));
    formatter->label("REQUIRED", Tr("REQUIRED"));
    app.formatter(formatter);
    // CLI11's own description of the error stays as it is.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(e.what()) + "\n" + Tr("Run with --help for more information.") + "\n";
    });
}

// A command's help flag is made before the command takes the program's option group.
void LabelCommandHelp(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        command->get_help_ptr()->group(Tr("Options"));
}

// Runs inside the handler of SIGINT, SIGTERM and SIGHUP, before its one-line message: only
// async-signal-safe calls.
void OnTermination() {
    RestoreTerminalEcho();
    ClearProgressLineOnSignal();
    SayRunCountsOnSignal();
}

// ---- the program's command line

std::string ProgramFooter() {
    return std::string(Tr("Examples:")) +
           "\n"
           "  tessaly-cli encrypt report.pdf report.pdf.enc\n"
           "  tessaly-cli decrypt -a \"Rijndael (CBC)\" report.pdf.enc report.pdf\n"
           "  printf 'secret\\n' | tessaly-cli encrypt -a 7 --passphrase-file - in.txt out.bin\n"
           "  tessaly-cli key --size 16 --passphrase-file pass.txt\n"
           "  tessaly-cli algorithms\n"
           "  tessaly-cli identify --passphrase-file pass.txt old-file.bin\n"
           "  tessaly-cli decrypt -a 5 --output-dir plain/ old/*.bin\n"
           "  tessaly-cli decrypt --passphrase-file pass.txt notes.enc - | less\n"
           "  tessaly-cli recover old-blowfish.bin recovered.pdf\n"
           "\n" +
           Tr("Decrypting needs the same passphrase and algorithm row that encrypted the "
              "file: the\nfiles carry no header that would tell them.") +
           "\n\n" +
           Tr("Exit codes: 0 done; 1 failed (also when any of several files failed, when "
              "identify\nfinds no row, or when standard output cannot be written); 2 usage; "
              "3 decrypt --salvage\nwrote what it could but bytes were lost; 128 + N when signal "
              "N stopped the run.");
}

// What the program as a whole says and takes, before any command is added.
void DescribeProgram(CLI::App& app) {
    LabelHelp(app);
    app.require_subcommand(1);
    const std::string version = std::string("tessaly-cli ") + kVersionText;
    app.set_version_flag("--version", version, Fill(Tr("Print \"{}\" and exit"), {version}));
    app.footer(ProgramFooter());
}

// The character set of a passphrase file, for every command that takes one.
void AddEncodingOption(CLI::App& command, TPassphraseEncoding& encoding) {
    command
        .add_option_function<std::string>(
            "--passphrase-encoding",
            [&encoding](const std::string& name) {
                if (!ParsePassphraseEncoding(name, encoding)) {
                    throw CLI::ValidationError(
                        "--passphrase-encoding",
                        Fill(Tr("\"{}\" is no passphrase encoding; give utf-8 or gbk"), {name}));
                }
            },
            Tr("The character set of the passphrase file: utf-8 (the default) or gbk"))
        ->type_name("ENCODING");
}

// A command of the program: it adds itself and its options to the command line, whose parsing
// fills its members, and runs when the command line names it.
class TCommand {
public:
    TCommand() = default;
    TCommand(const TCommand&) = delete;
    TCommand& operator=(const TCommand&) = delete;
    virtual ~TCommand() = default;

    bool Parsed() const { return command_->parsed(); }
    // The exit code; throws what the command's work throws.
    virtual int Run() = 0;

protected:
    CLI::App* command_ = nullptr;
};

// ---- the algorithm row of -a

std::string UnknownRowText(const std::string& name) {
    return Fill(Tr("Unknown algorithm \"{}\". The rows are:"), {name});
}

// Checks the -a ROW of every command that takes one as the command line is parsed, and keeps the
// name it refused: the program tells that in its own words, with the rows (see ParseCommandLine),
// where the parser would print "--algorithm: " and the text.
class TRowCheck {
public:
    CLI::Validator Validator() {
        return CLI::Validator(
            [this](const std::string& name) -> std::string {
                if (!judging_ || FindAlgorithmRow(name))
                    return {};
                refused_ = name;
                return UnknownRowText(name);
            },
            "");
    }
    const std::optional<std::string>& Refused() const { return refused_; }
    // Lets every name pass, for parsing the command line once more.
    void SetAside() { judging_ = false; }

private:
    bool judging_ = true;
    std::optional<std::string> refused_;
};

// ---- encrypt, decrypt and migrate: files in, files out

struct TFileOptions {
    std::string algorithm = std::string(kAlgorithmCaptions[kDefaultAlgorithmRow]);
    std::optional<std::string> passphraseFile;
    TPassphraseEncoding encoding = TPassphraseEncoding::Utf8;
    TBatchOptions batch;
};

// Adds a command that takes INPUT OUTPUT, or --output-dir DIR FILE..., under an algorithm row.
CLI::App* AddFileCommand(CLI::App& app, const char* name, const char* description,
                         TFileOptions& options, TRowCheck& rows) {
    CLI::App* command = app.add_subcommand(name, description);
    command
        ->add_option("-a,--algorithm", options.algorithm,
                     Tr("Algorithm row: its caption (case-insensitive) or number 0-7"))
        ->type_name("ROW")
        ->check(rows.Validator())
        ->capture_default_str();
    command
        ->add_option("--passphrase-file", options.passphraseFile,
                     Tr("Take the passphrase from the first line of FILE (- for standard "
                        "input) instead of asking on the terminal"))
        ->type_name("FILE");
    AddEncodingOption(*command, options.encoding);
    AddBatchOptions(*command, options.batch,
                    Tr("INPUT OUTPUT: the file to read (- for standard input) and the file to "
                       "write, put in place only on success (- for standard output; encrypted "
                       "output is not written to a terminal). With --output-dir: the inputs"));
    command->footer(std::string(Tr("Forms:")) + "\n  tessaly-cli " + name +
                    " [OPTIONS] INPUT OUTPUT\n  tessaly-cli " + name +
                    " [OPTIONS] --output-dir DIR FILE...");
    return command;
}

// Refuses a closed standard input that the passphrase, another file the options name or an input
// would be read from, a passphrase file that is an input, and standard input read both as an
// input and as an option's file.
std::optional<int> CheckSources(const TFileOptions& options, const std::vector<TBatchJob>& jobs,
                                const std::vector<TReadOption>& reads) {
    if (options.passphraseFile)
        CheckReadable(InputIsStandardInput(*options.passphraseFile));
    for (const TReadOption& read : reads)
        CheckReadable(InputIsStandardInput(read.file));
    std::optional<TSameFileCheck> passphrase;
    bool passphraseIsStandard = false;
    if (options.passphraseFile) {
        passphrase.emplace(*options.passphraseFile);
        passphraseIsStandard = NamesStandardInput(*options.passphraseFile);
    }
    std::vector<std::string> inputs;
    for (const TBatchJob& job : jobs) {
        CheckReadable(InputIsStandardInput(job.input));
        if (passphrase && SharesPassphraseFile(*options.passphraseFile, *passphrase,
                                               passphraseIsStandard, job.input)) {
            return kExitUsage;
        }
        inputs.push_back(job.input);
    }
    if (SharesStandardInput(reads, inputs))
        return kExitUsage;
    return std::nullopt;
}

// Plans the command line's jobs against each other and against the files the run reads (the
// passphrase file and those of reads), and checks where the inputs and the passphrase come from:
// the exit code of a run that ends here.
std::optional<int> PlanJobs(TBatchRunner& runner, const TFileOptions& options,
                            const std::vector<TReadOption>& reads) {
    std::vector<std::string> readFiles;
    for (const TReadOption& read : reads)
        readFiles.push_back(read.file);
    if (options.passphraseFile)
        readFiles.push_back(*options.passphraseFile);
    const std::optional<int> refused = runner.Plan(readFiles);
    return refused ? refused : CheckSources(options, runner.Jobs(), reads);
}

// The row that -a names; its check let no other through.
int RowOf(const TFileOptions& files) {
    return *FindAlgorithmRow(files.algorithm);
}

// What is said for each file that encrypt or decrypt wrote.
TBatchRules LegacyRules(bool encrypt) {
    return {.outputOptional = false,
            .binaryOutput = encrypt,
            .writtenText = Tr("File {}\nwritten as\n{}"),
            .checkOutput = {}};
}

class TEncryptCommand final : public TCommand {
public:
    TEncryptCommand(CLI::App& app, TRowCheck& rows) {
        command_ = AddFileCommand(
            app, "encrypt", Tr("Encrypt INPUT into OUTPUT, or each FILE into DIR"), files_, rows);
        command_->add_flag("--allow-empty-passphrase", allowEmpty_,
                           Tr("Encrypt under an empty passphrase (refused without it)"));
    }

    int Run() override {
        TBatchRunner runner(files_.batch, LegacyRules(true));
        if (const std::optional<int> code = PlanJobs(runner, files_, {}))
            return *code;
        if (!runner.Check())
            return runner.Code();
        const TLegacyRun run{.row = RowOf(files_), .encrypt = true, .salvage = false};
        if (IsWeakRow(run.row) && !files_.batch.quiet) {
            std::cerr << Fill(Tr(kWeakRowWarning.english),
                              {kAlgorithmCaptions[run.row],
                               Tr(kAlgorithmStrengths[run.row].english)})
                      << '\n';
        }
        const TSecretBytes passphrase =
            TakePassphrase(files_.passphraseFile, files_.encoding, true, allowEmpty_);
        const TLegacyKeys keys(passphrase);
        return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
            return LegacyJob(runner, run, job, keys, settings);
        });
    }

private:
    TFileOptions files_;
    bool allowEmpty_ = false;
};

class TDecryptCommand final : public TCommand {
public:
    TDecryptCommand(CLI::App& app, TRowCheck& rows) {
        command_ = AddFileCommand(
            app, "decrypt", Tr("Decrypt INPUT into OUTPUT, or each FILE into DIR"), files_, rows);
        AddAgeDecryptOptions(*command_, age_);
        command_
            ->add_option("--passphrase-list", passphraseList_,
                         Tr("Try every line of FILE as the passphrase (under the row of -a, or "
                            "under every row) and decrypt with the line and row that clearly fit "
                            "best"))
            ->type_name("FILE")
            ->excludes("--passphrase-file");
        command_->add_flag("--salvage", salvage_,
                           Tr("Decrypt what a damaged or cut-short file still gives: every whole "
                              "block, and the final block only when it is well-formed; say which "
                              "input bytes were lost, and exit with 3 when any were"));
        // An age file is whole or refused: neither a list of legacy passphrases nor salvage
        // applies.
        command_->get_option("--age")->excludes("--salvage")->excludes("--passphrase-list");
    }

    int Run() override {
        if (age_.age)
            return RunAge();
        TBatchRules rules = LegacyRules(false);
        if (salvage_)
            rules.writtenText = nullptr;  // salvage says what it wrote and lost
        TBatchRunner runner(files_.batch, std::move(rules));
        std::vector<TReadOption> reads;
        if (passphraseList_)
            reads.push_back({"--passphrase-list", *passphraseList_});
        if (const std::optional<int> code = PlanJobs(runner, files_, reads))
            return *code;
        if (!runner.Check())
            return runner.Code();
        const TLegacyRun run{.row = RowOf(files_), .encrypt = false, .salvage = salvage_};
        if (passphraseList_) {
            const std::vector<TListCandidate> candidates =
                ReadPassphraseList(*passphraseList_, files_.encoding);
            const bool rowGiven = command_->count("--algorithm") > 0;
            return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
                return ListJob(runner, run, candidates, rowGiven, job, settings);
            });
        }
        const TSecretBytes passphrase =
            TakePassphrase(files_.passphraseFile, files_.encoding, false, true);
        const TLegacyKeys keys(passphrase);
        return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
            return LegacyJob(runner, run, job, keys, settings);
        });
    }

private:
    int RunAge() {
        TBatchRunner runner(files_.batch, AgeDecryptRules());
        if (const std::optional<int> code = PlanJobs(runner, files_, AgeReadOptions(age_)))
            return *code;
        return RunAgeDecrypt(runner, files_.passphraseFile, age_);
    }

    TFileOptions files_;
    TAgeOptions age_;
    std::optional<std::string> passphraseList_;
    bool salvage_ = false;
};

class TMigrateCommand final : public TCommand {
public:
    TMigrateCommand(CLI::App& app, TRowCheck& rows) {
        command_ = AddFileCommand(
            app, "migrate",
            Tr("Decrypt legacy files into age files (age-encryption.org/v1), each read back "
               "and checked before it is put in place"),
            files_, rows);
        AddMigrateOptions(*command_, age_);
    }

    int Run() override {
        TBatchRunner runner(files_.batch, MigrateRules());
        if (const std::optional<int> code = PlanJobs(runner, files_, AgeReadOptions(age_)))
            return *code;
        return RunMigrate(RowOf(files_), runner, age_, [this] {
            return TakePassphrase(files_.passphraseFile, files_.encoding, false);
        });
    }

private:
    TFileOptions files_;
    TAgeOptions age_;
};

// ---- the other commands

class TKeygenCommand final : public TCommand {
public:
    explicit TKeygenCommand(CLI::App& app) { command_ = AddKeygenCommand(app, age_); }
    int Run() override { return RunKeygen(age_); }

private:
    TAgeOptions age_;
};

class TKeyCommand final : public TCommand {
public:
    explicit TKeyCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "key", Tr("Print the key that a passphrase derives, as lowercase hex (it is secret)"));
        command_->add_option("--size", keySize_, Tr("Key size in bytes"))
            ->type_name("BYTES")
            ->check(CLI::Range(1, 256))
            ->capture_default_str();
        command_
            ->add_option("--passphrase-file", passphraseFile_,
                         Tr("Take the passphrase from the first line of FILE (- for standard "
                            "input)"))
            ->type_name("FILE");
        AddEncodingOption(*command_, encoding_);
    }

    int Run() override {
        if (passphraseFile_)
            CheckReadable(InputIsStandardInput(*passphraseFile_));
        const TSecretBytes passphrase = TakePassphrase(passphraseFile_, encoding_, false);
        TSecretBytes key(static_cast<std::size_t>(keySize_));
        DerivePassphraseKey({key.data(), key.size()}, passphrase.view());
        std::cout << LowercaseHex({key.data(), key.size()}).view() << '\n';
        return 0;
    }

private:
    int keySize_ = 16;
    std::optional<std::string> passphraseFile_;
    TPassphraseEncoding encoding_ = TPassphraseEncoding::Utf8;
};

class TAlgorithmsCommand final : public TCommand {
public:
    explicit TAlgorithmsCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "algorithms", Tr("List the algorithm rows, with what each row's key really protects"));
    }
    int Run() override {
        std::cout << AlgorithmList();
        return 0;
    }
};

class TIdentifyCommand final : public TCommand {
public:
    explicit TIdentifyCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "identify",
            Tr("Tell which algorithm rows could have made each FILE: one line per row, "
               "ROW<TAB>CAPTION<TAB>VERDICT, the most likely first; reads only the start and the "
               "end of each file"));
        command_
            ->add_option("--passphrase-file", passphraseFile_,
                         Tr("Decrypt the final block and the first 64 KiB under every row with the "
                            "passphrase from the first line of FILE (- for standard input)"))
            ->type_name("FILE");
        command_
            ->add_option("--passphrase-list", passphraseList_,
                         Tr("Judge every line of FILE as the passphrase under every row, and list "
                            "the (line number, row) pairs that fit, the most likely first; the "
                            "passphrases themselves are never shown"))
            ->type_name("FILE")
            ->excludes("--passphrase-file");
        AddEncodingOption(*command_, encoding_);
        command_->add_flag("-R,--recursive", recursive_,
                           Tr("Take each FILE that is a folder as a whole tree, and print one "
                              "line per file: FILE<TAB>ROW<TAB>CAPTION<TAB>VERDICT of the most "
                              "likely row (links are not followed, pipes and devices are "
                              "skipped)"));
        command_
            ->add_option("--report", report_,
                         Tr("Write one JSON line per file to REPORT: input, the most likely "
                            "row, its verdict, outcome and bytes in"))
            ->type_name("REPORT")
            ->excludes("--passphrase-list");
        command_->add_option("FILE", files_, Tr("The files to look at"))->required();
    }

    int Run() override {
        if (!recursive_ && !report_) {
            if (passphraseList_)
                return IdentifyWithList(files_, *passphraseList_, encoding_);
            return Identify(files_, passphraseFile_, encoding_, {});
        }
        std::optional<bool> replaces;
        if (report_) {
            // The report is an output of the run: never one of the files it reads.
            std::vector<TBatchPair> pairs;
            for (const std::string& file : files_)
                pairs.push_back({file, {}});
            pairs.push_back({{}, *report_});
            std::vector<std::string> readFiles;
            if (passphraseFile_)
                readFiles.push_back(*passphraseFile_);
            if (!PlanBatch(pairs, readFiles).empty()) {
                return Fail(ReportClashText(*report_));
            }
            replaces = CheckReport(*report_, false);
            if (!replaces)
                return kExitFailure;
        }
        TInputs inputs = GatherInputs(files_, recursive_, std::nullopt, false);
        TRunRecords records;
        for (TFileRecord& record : inputs.passedOver)
            records.Add(std::move(record));
        std::vector<std::string> paths;
        for (const TInputFile& file : inputs.files)
            paths.push_back(file.path);
        int code = inputs.failed ? kExitFailure : kExitDone;
        if (passphraseList_) {
            code = std::max(code, IdentifyWithList(paths, *passphraseList_, encoding_));
        } else {
            const int identified = Identify(paths, passphraseFile_, encoding_,
                                            {.shown = recursive_, .records = &records});
            code = std::max(code, identified);
        }
        if (report_ && !WriteReport(records, *report_, *replaces))
            code = kExitFailure;
        return code;
    }

private:
    bool recursive_ = false;
    std::optional<std::string> report_;
    std::vector<std::string> files_;
    std::optional<std::string> passphraseFile_;
    std::optional<std::string> passphraseList_;
    TPassphraseEncoding encoding_ = TPassphraseEncoding::Utf8;
};

class TRecoverCommand final : public TCommand {
public:
    explicit TRecoverCommand(CLI::App& app) { command_ = AddRecoverCommand(app, options_); }
    int Run() override { return RunRecover(options_); }

private:
    TRecoverOptions options_;
};

// ---- parsing and running

// The end of a run whose command line was refused or asked for help or the version: the report,
// with a hint for a file whose name the parser took for an option.
int EndParse(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    const int code = app.exit(e);
    if (code == 0)
        return 0;
    if (const std::optional<std::string> file = DashFileName(app, argc, argv)) {
        std::cerr << Fill(Tr("\"{}\" is no option; to name a file that starts with \"-\", "
                             "put -- before the file names: tessaly-cli COMMAND [OPTIONS] -- "
                             "FILE..."),
                          {*file})
                  << '\n';
    }
    return kExitUsage;
}

// Parses the command line into the commands' members; the exit code when the run ends here. An
// unknown row is told only when nothing else is wrong: the parser judges -a before the rest of
// the command line and stops there, so the command line is parsed once more with the row's check
// set aside, and another fault, or help asked for, goes first as the parser finds it.
std::optional<int> ParseCommandLine(CLI::App& app, TRowCheck& rows, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        if (!rows.Refused())
            return EndParse(app, e, argc, argv);
    }
    rows.SetAside();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return EndParse(app, e, argc, argv);
    }
    std::cerr << UnknownRowText(*rows.Refused()) << '\n' << AlgorithmList();
    return kExitUsage;
}

// Runs the command, reporting what it throws.
int RunCommand(TCommand& command) {
    try {
        return command.Run();
    } catch (const EOutputExists& e) {
        return Fail(FailureMessage(e, ForceHint()));
    } catch (const std::exception& e) {
        return Fail(FailureMessage(e));
    }
}

}  // namespace

void OpenStandardDescriptors() {
    // A descriptor 0, 1 or 2 that the caller left closed would be taken by the first file the
    // program opens, and the completion message could then land in an output file. A closed
    // standard output becomes /dev/null opened for reading only, so that writing to it still
    // fails as it would have.
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            if (fd == STDIN_FILENO)
                SetStandardInputClosed();
            const int opened = open("/dev/null", modes[fd]);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

int FinishStandardOutput(int code) {
    errno = 0;
    std::cout.flush();
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    if (!failed && close(STDOUT_FILENO) != 0 && errno != EBADF) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return code;
    const std::string message =
        error ? Fill(Tr("Cannot write to standard output. {}"), {std::strerror(error)})
              : std::string(Tr("Cannot write to standard output"));
    std::cerr << ReportText(message) << '\n';
    return kExitFailure;
}

int Main(int argc, char** argv) {
    // No core dump holds the keys, and other users cannot trace the process.
    prctl(PR_SET_DUMPABLE, 0);
    InstallTerminationHandlers("tessaly-cli", OnTermination);
    InitTranslations();
    CLI::App app{
        Tr("Tessaly: encrypts or decrypts files under a passphrase, in the file formats of the "
           "Orvane file encryptor."),
        "tessaly-cli"};
    DescribeProgram(app);
    TRowCheck rows;
    TEncryptCommand encrypt(app, rows);
    TDecryptCommand decrypt(app, rows);
    TMigrateCommand migrate(app, rows);
    TKeygenCommand keygen(app);
    TKeyCommand key(app);
    TAlgorithmsCommand algorithms(app);
    TIdentifyCommand identify(app);
    TRecoverCommand recover(app);
    LabelCommandHelp(app);

    if (const std::optional<int> code = ParseCommandLine(app, rows, argc, argv))
        return *code;
    TCommand* const commands[] = {&encrypt, &decrypt,    &migrate,  &keygen,
                                  &key,     &algorithms, &identify, &recover};
    for (TCommand* command : commands) {
        if (command->Parsed())
            return RunCommand(*command);
    }
    return kExitUsage;  // the parser requires a command
}

}  // namespace tessaly::cli

int main(int argc, char** argv) {
    tessaly::cli::OpenStandardDescriptors();
    return tessaly::cli::FinishStandardOutput(tessaly::cli::Main(argc, argv));
}
