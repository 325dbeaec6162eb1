/*
 * Wires the age commands into the command line and runs them. The Add functions bind options into
 * one TAgeOptions, which RunKeygen, RunMigrate and RunAgeDecrypt later read. MigrateRules,
 * AgeDecryptRules and AgeReadOptions give the batch runner its output check, its messages and the
 * files that no output may overwrite. RunMigrate checks recipients, outputs and identities before
 * it takes any passphrase, then hands each job to migration::MigrateFile. In both runs, a failure
 * inside a job is rethrown into ReportJobFailure, which turns age and engine errors into
 * translated messages and exit codes.
 */
#include "cli/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "age/age.h"
#include "cli/exit_codes.h"
#include "cli/i18n.h"
#include "cli/passphrase.h"
#include "migration/errors.h"
#include "migration/key_files.h"
#include "migration/migrate.h"
#include "procs/exceptions.h"

namespace tessaly::cli {

namespace {

using age::EAgeError;
using age::TFailure;

// Gives "path: text", where the error's translated text is filled with its first three values.
// Missing values become empty views, so an error with values {"x"} fills its slots as {"x", "",
// ""}.
std::string AgeMessage(const std::string& path, const EAgeError& e) {
    const std::vector<std::string>& values = e.Values();
    const auto value = [&](std::size_t i) {
        return i < values.size() ? std::string_view(values[i]) : std::string_view();
    };
    return Fill(Tr("{}: {}"),
                {QuotedPath(path), Fill(Tr(e.Text()), {value(0), value(1), value(2)})});
}

// The report of a failure: an engine message in the user's language, else the message as it is.
std::string Message(const Exception& e) {
    // An EMessage's text is filled with its value and, only when its detail is non-empty, that
    // detail translated. Any other exception is reported by FailureMessage.
    if (const auto* message = dynamic_cast<const migration::EMessage*>(&e))
        return Fill(
            Tr(message->Text()),
            {message->Value(), message->Detail().empty() ? "" : Tr(message->Detail().c_str())});
    return FailureMessage(e);
}

// Called from the catch block of one file's job: reports the failure in flight, naming ageFile
// in the age format's messages, and returns the exit code. The file layer's failures go on to
// the runner.
int ReportJobFailure(const std::string& ageFile) {
    // The bare throw rethrows the exception being handled, so this must run inside a catch block;
    // with none in flight the program terminates. Exceptions other than these two types leave this
    // function.
    try {
        throw;
    } catch (const EAgeError& e) {
        return Fail(AgeMessage(ageFile, e));
    } catch (const migration::EMessage& e) {
        return Fail(Message(e));
    }
}

// The new passphrase for an scrypt recipient: from its file, or asked twice on the terminal.
TSecretBytes NewPassphrase(const TAgeOptions& options) {
    // Whether it comes from the file or the terminal, an empty passphrase is refused below.
    TSecretBytes passphrase;
    if (options.newPassphraseFile) {
        passphrase = ReadPassphraseFile(*options.newPassphraseFile);
    } else {
        std::cerr << Tr("The new passphrase, for the age files:") << '\n';
        // With true, the terminal asks twice and throws when the two answers differ.
        passphrase = AskPassphrase(true);
    }
    if (passphrase.size() == 0)
        throw Exception(Tr("The new passphrase is empty; an age file needs one"));
    return passphrase;
}

}  // namespace

// get_option("FILE") throws in CLI11 unless the caller has already added the positional FILE, so
// the file options must be bound before this call.
void AddMigrateOptions(CLI::App& migrate, TAgeOptions& options) {
    migrate.footer(migrate.get_footer() + "\n\n" + Tr("Examples:") +
                   "\n"
                   "  tessaly-cli keygen -o key.txt\n"
                   "  tessaly-cli migrate -a 5 -r age1... -i key.txt old.bin new.age\n"
                   "  tessaly-cli migrate -a 7 --to-passphrase --output-dir new/ old/*.bin\n"
                   "  age -d -i key.txt new.age > plain\n\n" +
                   Tr("The age files open with any age client (age, rage, ...). An age passphrase "
                      "is used\nas typed (UTF-8); --work-factor 18 takes about a second and 256 "
                      "MiB to open."));
    // The age file is read back from the disk before it is put in place: no standard output.
    migrate.get_option("FILE")->description(
        Tr("INPUT OUTPUT: the legacy file to read (- for standard input) and the age file to "
           "write, a regular file put in place only once it is read back and checked. With "
           "--output-dir: the inputs"));
    // With allow_extra_args(false), each -r takes exactly one key. Words after it go to the
    // positionals, and more keys need more -r.
    migrate
        .add_option("-r,--recipient", options.recipients,
                    Tr("Encrypt to this age public key (age1...); may be repeated"))
        ->type_name("AGE1...")
        ->allow_extra_args(false);
    migrate
        .add_option("--recipients-file", options.recipientsFile,
                    Tr("Encrypt to the age1... keys listed in FILE, one a line (# comments)"))
        ->type_name("FILE");
    migrate.add_flag("--to-passphrase", options.toPassphrase,
                     Tr("Encrypt to a new passphrase (scrypt) instead of public keys"));
    migrate.add_flag("--armor", options.armor,
                     Tr("Write the PEM-like armored form (ASCII text) of the age file"));
    migrate.add_flag("--keep-doubtful", options.keepDoubtful,
                     Tr("Migrate a file also when what it decrypts to looks like the output of a "
                        "wrong passphrase or algorithm row"));
    // The Range check refuses a work factor outside 1..kMaxWorkFactor at parse time.
    // capture_default_str shows the default of 18 in the help.
    migrate
        .add_option("--work-factor", options.workFactor,
                    Tr("The scrypt work factor of --to-passphrase, as log2 of N"))
        ->type_name("N")
        ->check(CLI::Range(1, age::kMaxWorkFactor))
        ->capture_default_str();
    migrate
        .add_option("--new-passphrase-file", options.newPassphraseFile,
                    Tr("Take the new passphrase of --to-passphrase from the first line of FILE "
                       "instead of asking twice on the terminal"))
        ->type_name("FILE");
    // The same identityFiles vector also takes decrypt's --identity, since both options bind to
    // this one field.
    migrate
        .add_option("-i,--identity", options.identityFiles,
                    Tr("Read each age file back with the identities in FILE (else with the "
                       "file key just written); may be repeated"))
        ->type_name("FILE")
        ->allow_extra_args(false);
}

CLI::App* AddKeygenCommand(CLI::App& app, TAgeOptions& options) {
    CLI::App* keygen = app.add_subcommand(
        "keygen", Tr("Make a new age identity (AGE-SECRET-KEY-1...) and print its public key, as "
                     "age-keygen does"));
    keygen
        ->add_option("-o,--output", options.keyOutput,
                     Tr("Write the identity to FILE, of mode 0600; an existing file is never "
                        "replaced"))
        ->type_name("FILE");
    return keygen;
}

void AddAgeDecryptOptions(CLI::App& decrypt, TAgeOptions& options) {
    decrypt.add_flag("--age", options.age,
                     Tr("Decrypt age files (age-encryption.org/v1) instead of legacy files: with "
                        "--identity, or under the passphrase of a passphrase-encrypted file"));
    decrypt
        .add_option("-i,--identity", options.identityFiles,
                    Tr("With --age: an identity file (AGE-SECRET-KEY-1... lines); may be "
                       "repeated"))
        ->type_name("FILE")
        ->allow_extra_args(false);
    // needs("--age") makes CLI11 refuse --max-work-factor without --age. When the option is
    // absent, RunAgeDecrypt falls back to kDefaultMaxWorkFactor.
    decrypt
        .add_option(
            "--max-work-factor", options.maxWorkFactor,
            Fill(Tr("With --age: the highest scrypt work factor (log2 of N) of a passphrase "
                    "file to open, up to {}; {} by default (1 GiB of memory)"),
                 {std::to_string(age::kMaxWorkFactor), std::to_string(age::kDefaultMaxWorkFactor)}))
        ->type_name("N")
        ->check(CLI::Range(1, age::kMaxWorkFactor))
        ->needs("--age");
}

int RunKeygen(const TAgeOptions& options) {
    // Each Run function calls InitSodium before any key work.
    age::InitSodium();
    const migration::TNewIdentity made = migration::MakeIdentity();
    const std::string& recipient = made.recipient;
    const TSecretBytes& text = made.fileText;

    // No -o, or -o -, sends the identity to standard output. The public key goes to standard error
    // only when standard output is not a terminal.
    if (!options.keyOutput || *options.keyOutput == "-") {
        std::cout << text.view();
        std::cout.flush();
        if (!isatty(STDOUT_FILENO))
            std::cerr << Fill(Tr("Public key: {}"), {recipient}) << '\n';
        return 0;
    }
    // A failed write of the key file is reported and returns Fail's code. The public key is
    // printed only after the write succeeds.
    try {
        migration::WriteIdentityFile(*options.keyOutput, text);
    } catch (const Exception& e) {
        return Fail(Message(e));
    }
    std::cerr << Fill(Tr("Public key: {}"), {recipient}) << '\n';
    return 0;
}

// Lists the identity files, then the recipients file, then the new passphrase file, each with the
// option that named it. -r keys are text, not files, so they are left out. With none of these
// options given, the list is empty.
std::vector<TReadOption> AgeReadOptions(const TAgeOptions& options) {
    std::vector<TReadOption> reads;
    for (const std::string& file : options.identityFiles)
        reads.push_back({"--identity", file});
    if (options.recipientsFile)
        reads.push_back({"--recipients-file", *options.recipientsFile});
    if (options.newPassphraseFile)
        reads.push_back({"--new-passphrase-file", *options.newPassphraseFile});
    return reads;
}

TBatchRules MigrateRules() {
    TBatchRules rules;
    rules.writtenText = Tr("File {}\nwritten as age file\n{}");
    // Throws for any output that IsRegularOrAbsent rejects, so that output is refused rather than
    // written.
    rules.checkOutput = [](const std::string& output) {
        if (!migration::IsRegularOrAbsent(output)) {
            throw Exception(Fill(Tr("{}: migrate writes a regular file, which it reads back "
                                    "before it puts it in place"),
                                 {QuotedPath(output)}));
        }
    };
    return rules;
}

TBatchRules AgeDecryptRules() {
    TBatchRules rules;
    rules.writtenText = Tr("File {}\nwritten as\n{}");
    return rules;
}

int RunMigrate(int row, TBatchRunner& runner, const TAgeOptions& options,
               const std::function<TSecretBytes()>& legacyPassphrase) {
    age::InitSodium();
    // The two answers must differ. For example, -r with --to-passphrase gives true == true, and
    // neither gives false == false; both are usage errors.
    const bool byKey = !options.recipients.empty() || options.recipientsFile;
    if (byKey == options.toPassphrase) {
        std::cerr << Tr("Give the age file's recipients with --recipient or --recipients-file, "
                        "or --to-passphrase, one of them.")
                  << '\n';
        return kExitUsage;
    }
    // Every job's output is checked before anything else runs, because the age file must be read
    // back from the disk. "/dev/stdout" is shown as "-" in the message.
    for (const TBatchJob& job : runner.Jobs()) {
        if (IsDescriptorOutput(job.output)) {
            std::cerr << Fill(Tr("migrate writes the age file to a regular file, which it reads "
                                 "back before it puts it in place, not to \"{}\"; for a stream, "
                                 "pipe the decrypted file into age: tessaly-cli decrypt -a ROW "
                                 "INPUT - | age -r age1... > OUTPUT"),
                              {job.output == "/dev/stdout" ? std::string("-") : job.output})
                      << '\n';
            return kExitUsage;
        }
    }
    migration::TMigration migration;
    migration.row = row;
    migration.armor = options.armor;
    migration.keepDoubtful = options.keepDoubtful;
    std::vector<age::TKey32> publicKeys;
    // A bad -r key is a usage error naming its text, while a bad recipients file is reported
    // through Fail. Keys from -r come first, followed by the file's keys in order.
    for (const std::string& text : options.recipients) {
        try {
            publicKeys.push_back(age::ParseRecipient(text));
        } catch (const EAgeError& e) {
            std::cerr << Fill(Tr("\"{}\": {}"), {text, Tr(e.what())}) << '\n';
            return kExitUsage;
        }
    }
    if (options.recipientsFile) {
        try {
            for (const age::TKey32& key : migration::ReadRecipientsFile(*options.recipientsFile))
                publicKeys.push_back(key);
        } catch (const Exception& e) {
            return Fail(Message(e));
        }
    }
    for (const age::TKey32& key : publicKeys)
        migration.recipients.push_back(age::TX25519Recipient{key});

    std::optional<age::TIdentities> identities;
    if (!options.identityFiles.empty()) {
        try {
            identities = migration::ReadIdentities(options.identityFiles);
        } catch (const Exception& e) {
            return Fail(Message(e));
        }
        // If no identity matches a recipient, the read-back could never succeed, so the run stops
        // before any passphrase is asked.
        if (!migration::AnyIdentityOf(*identities, publicKeys)) {
            return Fail(
                Tr("None of the --identity keys belongs to a recipient, so the age files could "
                   "not be read back with them"));
        }
        // verifyWith points into the local optional, which lives until RunMigrate returns, so the
        // pointer stays valid through runner.Run.
        migration.verifyWith = &*identities;
    }
    // The runner's checks run before any passphrase is taken, so a bad plan fails without
    // prompting.
    if (!runner.Check())
        return runner.Code();

    TSecretBytes newPassphrase;
    // The legacy passphrase is taken before the new one, so the terminal asks for them in that
    // order.
    migration.SetLegacyPassphrase(legacyPassphrase());
    if (options.toPassphrase) {
        newPassphrase = NewPassphrase(options);
        // TScryptRecipient keeps a pointer to newPassphrase, which is declared outside the lambda
        // and so outlives every job.
        migration.recipients.push_back(age::TScryptRecipient{&newPassphrase, options.workFactor});
        // emplace() replaces any identities read from --identity files, so with --to-passphrase
        // the read-back uses only the new passphrase. maxWorkFactor is raised so that any factor
        // the Range check let through can be opened.
        identities.emplace();
        identities->passphrases.emplace_back(newPassphrase.data(), newPassphrase.size());
        identities->maxWorkFactor = age::kMaxWorkFactor;  // the work factor just chosen
        migration.verifyWith = &*identities;
    }
    return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
        runner.NoteRow(row);
        try {
            // An ECipherException is reported against the input, since the legacy file did not
            // decrypt. Any other failure names the output, which is the age file whose messages it
            // concerns.
            migration::MigrateFile(migration, job.input, job.output, settings);
        } catch (const ECipherException& e) {
            return Fail(Fill(Tr("{}: {}. The passphrase or the algorithm row is probably not "
                                "the one that encrypted this file; nothing was written"),
                             {QuotedPath(job.input), e.what()}));
        } catch (...) {
            return ReportJobFailure(job.output);
        }
        return kExitDone;
    });
}

int RunAgeDecrypt(TBatchRunner& runner, const std::optional<std::string>& passphraseFile,
                  const TAgeOptions& options) {
    age::InitSodium();
    migration::TAgeDecryption decryption;
    // Identities are read before runner.Check, so a bad identity file fails the run before any
    // planned job starts.
    try {
        decryption.identities = migration::ReadIdentities(options.identityFiles);
    } catch (const Exception& e) {
        return Fail(Message(e));
    }
    decryption.identities.maxWorkFactor =
        options.maxWorkFactor.value_or(age::kDefaultMaxWorkFactor);
    if (!runner.Check())
        return runner.Code();
    // Only a callback is stored here, so no passphrase is read until DecryptAgeFile calls it.
    decryption.passphrase = [&] {
        return passphraseFile ? ReadPassphraseFile(*passphraseFile) : AskPassphrase(false);
    };
    // running copies the runner's settings for each job except progress. bar holds the job's bar
    // until unlock hands it over, and the clock restart keeps scrypt's time out of the bar.
    TRunSettings running;  // the runner's, but its progress is set once a file is unlocked
    TProgressCallback bar;
    // The passphrase (scrypt) is done before the bar starts.
    decryption.unlocked = [&] {
        if (!running.progress && bar) {
            running.progress = bar;
            runner.Bar().RestartClock();
        }
    };
    return runner.Run([&](const TBatchJob& job, const TRunSettings& settings) {
        running.replaceExisting = settings.replaceExisting;
        running.progressInterval = settings.progressInterval;
        bar = settings.progress;
        try {
            migration::DecryptAgeFile(decryption, job.input, job.output, running);
        } catch (...) {
            // Failures name the input here, since the age file being read is the input.
            return ReportJobFailure(job.input);
        }
        return kExitDone;
    });
}

}  // namespace tessaly::cli
