// Every command of tessaly-cli that writes files plans its outputs the same way before anything is
// written: an output that is a file the run reads (an input, the passphrase file, the passphrase
// list, an identity), two outputs of one name, and an output in place of its own input fail the
// whole run with exit 1, whether or not -f is given, and leave every file as it was; standard
// output under each of its spellings takes the data and nothing else. The age tool makes the age
// inputs, as an independent writer of the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

// What a command reads: the plaintext, a Rijndael-row file of it under "pw" (row 6, whose
// encryption is deterministic), a Blowfish-row file of it (for recover), or an age file of it.
enum class Input { Plain, Legacy, Blowfish, Age };

struct Command {
    const char* name;
    std::vector<std::string> args;  // after the program's name, before -f and the files
    Input input;
    std::vector<std::string> readFiles;  // the files besides the inputs that the run reads
    bool writesStandardOutput;           // the data may go to standard output
};

// Every file under root but the runner's own standard streams, with its content.
std::map<std::string, Bytes> Snapshot(const std::filesystem::path& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        if (name.starts_with(".std"))
            continue;
        files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : Bytes{};
    }
    return files;
}

class BatchClashTest : public ::testing::Test {
protected:
    void SetUp() override {
        plain_ = TextFixture(5000);
        WriteFile(dir_.Path("plain"), plain_);
        WriteFile(dir_.Path("pass"), {'p', 'w', '\n'});
        WriteFile(dir_.Path("list"), {'w', 'r', 'o', 'n', 'g', '\n', 'p', 'w', '\n'});
        const ProcessResult key = RunCli(dir_, {"keygen", "-o", "key.txt"});
        ASSERT_EQ(key.exitCode, 0) << key.err;
        const std::string prefix = "Public key: ";
        ASSERT_EQ(key.err.rfind(prefix, 0), 0u) << key.err;
        recipient_ = key.err.substr(prefix.size(), key.err.find('\n') - prefix.size());
        for (const auto& [input, row] : {std::pair{Input::Legacy, 6}, {Input::Blowfish, 0}}) {
            const std::string name = row == 6 ? "legacy" : "blowfish";
            const ProcessResult r = RunCli(dir_, {"encrypt", "-q", "-a", std::to_string(row),
                                                  "--passphrase-file", "pass", "plain", name});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            made_[input] = ReadFile(dir_.Path(name));
        }
        const ProcessResult age = RunProgram(dir_, "age", {"-r", recipient_, "-o", "age", "plain"});
        ASSERT_EQ(age.exitCode, 0) << age.err;
        made_[Input::Age] = ReadFile(dir_.Path("age"));
        made_[Input::Plain] = plain_;
        for (const char* name : {"plain", "legacy", "blowfish", "age"})
            std::filesystem::remove(dir_.Path(name));
    }

    std::vector<Command> Commands() const {
        return {
            {"encrypt",
             {"encrypt", "-a", "6", "--passphrase-file", "pass"},
             Input::Plain,
             {"pass"},
             true},
            {"decrypt",
             {"decrypt", "-a", "6", "--passphrase-file", "pass"},
             Input::Legacy,
             {"pass"},
             true},
            {"decrypt --salvage",
             {"decrypt", "--salvage", "-a", "6", "--passphrase-file", "pass"},
             Input::Legacy,
             {"pass"},
             true},
            {"decrypt --passphrase-list",
             {"decrypt", "-a", "6", "--passphrase-list", "list"},
             Input::Legacy,
             {"list"},
             true},
            {"recover", {"recover"}, Input::Blowfish, {}, true},
            {"migrate",
             {"migrate", "-a", "6", "--passphrase-file", "pass", "-r", recipient_, "-i", "key.txt"},
             Input::Legacy,
             {"pass", "key.txt"},
             false},
            {"decrypt --age", {"decrypt", "--age", "-i", "key.txt"}, Input::Age, {"key.txt"}, true},
        };
    }

    // The inputs of a command's runs: in, and x in the folders a, b and d.
    void MakeInputs(Input input) {
        for (const char* folder : {"a", "b", "d", "out"}) {
            std::filesystem::remove_all(dir_.Path(folder));
            std::filesystem::create_directory(dir_.Path(folder));
        }
        for (const char* name : {"in", "a/x", "b/x", "d/x"})
            WriteFile(dir_.Path(name), made_.at(input));
    }

    ProcessResult Run(const Command& command, bool force, std::vector<std::string> files) {
        std::vector<std::string> args = command.args;
        if (force)
            args.push_back("-f");
        args.insert(args.end(), files.begin(), files.end());
        return RunCli(dir_, args);
    }

    TempDir dir_;
    Bytes plain_;
    std::string recipient_;
    std::map<Input, Bytes> made_;
};

TEST_F(BatchClashTest, ClashingOutputsFailTheWholeRunAndWriteNothing) {
    for (const Command& command : Commands()) {
        struct Case {
            std::string name;
            std::vector<std::string> files;
            std::vector<std::string> named;  // in the message
        };
        std::vector<Case> cases = {
            {"output is its input", {"in", "in"}, {"in"}},
            {"in place in the output folder", {"--output-dir", "d", "d/x"}, {"d/x"}},
            {"output is a later input", {"--output-dir", "d", "d/x", "a/x"}, {"a/x", "d/x"}},
            {"output is an earlier input's", {"--output-dir", "d", "a/x", "d/x"}, {"a/x", "d/x"}},
            {"two outputs of one name",
             {"--output-dir", "out", "a/x", "b/x"},
             {"a/x", "b/x", "out/x"}},
        };
        for (const std::string& read : command.readFiles) {
            cases.push_back({"output is the read file " + read, {"in", read}, {"in", read}});
            cases.push_back({"output in the folder is the read file " + read,
                             {"--output-dir", ".", "a/" + read},
                             {"a/" + read, read}});
        }
        MakeInputs(command.input);
        for (const std::string& read : command.readFiles) {
            if (!std::filesystem::exists(dir_.Path("a/" + read)))
                WriteFile(dir_.Path("a/" + read), made_.at(command.input));
        }
        const std::map<std::string, Bytes> before = Snapshot(dir_.Root());
        for (const Case& c : cases) {
            for (const bool force : {false, true}) {
                SCOPED_TRACE(std::string(command.name) + ": " + c.name + (force ? ", -f" : ""));
                const ProcessResult r = Run(command, force, c.files);
                EXPECT_EQ(r.exitCode, 1) << r.err;
                for (const std::string& name : c.named) {
                    EXPECT_NE(r.err.find("\"" + dir_.Path(name) + "\""), std::string::npos)
                        << r.err;
                }
                EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(Snapshot(dir_.Root()) == before) << r.err;
            }
        }
    }
}

TEST_F(BatchClashTest, StandardOutputUnderEverySpellingHoldsTheDataAlone) {
    for (const Command& command : Commands()) {
        MakeInputs(command.input);
        const std::map<std::string, Bytes> before = Snapshot(dir_.Root());
        // What the command writes: the plaintext, or for encrypt the legacy file.
        const Bytes& expected = command.input == Input::Plain ? made_.at(Input::Legacy) : plain_;
        for (const char* spelling : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            SCOPED_TRACE(std::string(command.name) + " into " + spelling);
            const ProcessResult r = Run(command, false, {"in", spelling});
            if (command.writesStandardOutput) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_TRUE(r.out == std::string(expected.begin(), expected.end()))
                    << r.out.size() << " bytes: " << r.out.substr(0, 200);
            } else {
                // migrate reads its output back: standard output is a usage error that points
                // to the pipeline which streams.
                EXPECT_EQ(r.exitCode, 2) << r.err;
                EXPECT_NE(r.err.find("| age -r"), std::string::npos) << r.err;
                EXPECT_EQ(r.out, "");
            }
            EXPECT_TRUE(Snapshot(dir_.Root()) == before) << r.err;
        }
    }
}

}  // namespace
}  // namespace tessaly::test
