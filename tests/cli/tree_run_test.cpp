// Runs over whole folder trees (-R), for every command that writes files and for identify: a
// generated tree with nested folders, names with spaces and with bytes that are not UTF-8, a
// symbolic link, a FIFO, two names of one file, a file the command cannot read back and an output
// that cannot be written. The outputs mirror the tree under --output-dir and hold what a run of
// the file alone gives; the report has one line per file with its outcome; the exit code tells
// the failures. A run killed at seeded moments (SIGKILL, SIGINT) and resumed with --skip-existing
// ends with every file done exactly once and no half-written or temporary file. The age tool
// makes the age inputs and reads the age outputs back, as an independent implementation.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// One flat JSON object of strings, numbers and null, as the report writes it: key -> value, with
// strings unescaped ("\u00XX" into UTF-8) and null as "null". Fails the test on anything else.
std::map<std::string, std::string> ParseJsonLine(const std::string& line) {
    std::map<std::string, std::string> object;
    std::size_t at = 0;
    const auto fail = [&](const char* what) {
        ADD_FAILURE() << what << " at " << at << " in " << line;
        at = line.size();
    };
    const auto readString = [&]() {
        std::string text;
        if (line[at] != '"') {
            fail("no string");
            return text;
        }
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            const unsigned char c = static_cast<unsigned char>(line[at]);
            if (c < 0x20)
                fail("a control character in a string");
            if (c != '\\') {
                text += static_cast<char>(c);
                continue;
            }
            const char e = line[++at];
            if (e == 'u') {
                const unsigned code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
                at += 4;
                if (code >= 0x80)
                    fail("a \\u escape the report does not write");
                text += static_cast<char>(code);
            } else if (e == '"' || e == '\\' || e == '/') {
                text += e;
            } else {
                fail("an unknown escape");
            }
        }
        ++at;
        return text;
    };
    if (line.empty() || line[0] != '{') {
        fail("no object");
        return object;
    }
    ++at;
    while (at < line.size() && line[at] != '}') {
        const std::string key = readString();
        if (line[at++] != ':')
            fail("no colon");
        std::string value;
        if (line[at] == '"') {
            value = readString();
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            value = line.substr(at, end - at);
            at = end;
            if (value != "null" && value.find_first_not_of("0123456789-") != std::string::npos)
                fail("not a number");
        }
        object[key] = value;
        if (line[at] == ',')
            ++at;
    }
    if (at + 1 != line.size())
        fail("more after the object");
    return object;
}

std::vector<std::map<std::string, std::string>> ReadReport(const std::string& path) {
    std::vector<std::map<std::string, std::string>> lines;
    std::istringstream report(Slurp(path));
    for (std::string line; std::getline(report, line);)
        lines.push_back(ParseJsonLine(line));
    return lines;
}

// The name in a report's line under key, its bytes rebuilt from key_hex when it has one.
std::string NameIn(const std::map<std::string, std::string>& line, const std::string& key) {
    if (!line.contains(key + "_hex"))
        return line.at(key);
    std::string name;
    const std::string& hex = line.at(key + "_hex");
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return name;
}

// The report's lines by input, relative to root.
std::map<std::string, std::map<std::string, std::string>> ByInput(
    const std::vector<std::map<std::string, std::string>>& lines, const std::string& root) {
    std::map<std::string, std::map<std::string, std::string>> byInput;
    for (const auto& line : lines) {
        const std::string input = NameIn(line, "input");
        EXPECT_TRUE(input.starts_with(root + "/")) << input;
        EXPECT_FALSE(byInput.contains(input)) << "twice: " << input;
        byInput[input.substr(root.size() + 1)] = line;
    }
    return byInput;
}

// Every file under root (links and special files as they are, not followed), relative.
std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// What a command reads.
enum class Input { Plain, Legacy, Blowfish, Age };

struct Command {
    const char* name;
    std::vector<std::string> args;  // before -R, the options and the files
    Input input;
    bool readsBack;  // a file of garbage fails it
};

// The files of the tree that are done, relative to its root, and their plaintexts' sizes.
const std::vector<std::pair<std::string, std::size_t>> kDoneFiles = {
    {"a b/deep/x.bin", 3100}, {"a b/inner file.txt", 4200},
    {"pair/one.txt", 3300},   {"raw/\xff\xfe name.txt", 3700},
    {"top.txt", 5000},
};

class TreeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_.Path("pass"), {'p', 'w', '\n'});
        WriteFile(dir_.Path("list"), {'w', 'r', 'o', 'n', 'g', '\n', 'p', 'w', '\n'});
        const ProcessResult key = RunCli(dir_, {"keygen", "-o", "key.txt"});
        ASSERT_EQ(key.exitCode, 0) << key.err;
        const std::string prefix = "Public key: ";
        recipient_ = key.err.substr(prefix.size(), key.err.find('\n') - prefix.size());
        for (const auto& [name, size] : kDoneFiles)
            plain_[name] = TextFixture(size);
        plain_["blocked.txt"] = TextFixture(3000);
        plain_["broken.bin"] = Bytes(5, 0x5a);  // no whole block: read back by nothing
    }

    std::vector<Command> Commands() const {
        return {
            {"encrypt", {"encrypt", "-a", "6", "--passphrase-file", "pass"}, Input::Plain, false},
            {"decrypt", {"decrypt", "-a", "6", "--passphrase-file", "pass"}, Input::Legacy, true},
            {"decrypt --salvage",
             {"decrypt", "--salvage", "-a", "6", "--passphrase-file", "pass"},
             Input::Legacy,
             true},
            {"decrypt --passphrase-list",
             {"decrypt", "-a", "6", "--passphrase-list", "list"},
             Input::Legacy,
             true},
            {"recover", {"recover"}, Input::Blowfish, true},
            {"migrate",
             {"migrate", "-a", "6", "--passphrase-file", "pass", "-r", recipient_, "-i", "key.txt"},
             Input::Legacy,
             true},
            {"decrypt --age", {"decrypt", "--age", "-i", "key.txt"}, Input::Age, true},
        };
    }

    // A file of the command's input kind holding plain, made by a run of one file.
    Bytes Made(Input input, const Bytes& plain) {
        if (input == Input::Plain)
            return plain;
        WriteFile(dir_.Path("one"), plain);
        fs::remove(dir_.Path("one.out"));
        const ProcessResult r =
            input == Input::Age
                ? RunProgram(dir_, "age", {"-r", recipient_, "-o", "one.out", "one"})
                : RunCli(dir_, {"encrypt", "-q", "-a", input == Input::Legacy ? "6" : "0",
                                "--passphrase-file", "pass", "one", "one.out"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(dir_.Path("one.out"));
    }

    // The tree under src: the files of kDoneFiles, blocked.txt (its output is a folder),
    // broken.bin, pair/two.txt (another name of pair/one.txt), a link and a FIFO.
    void MakeTree(Input input) {
        fs::remove_all(dir_.Path("src"));
        fs::remove_all(dir_.Path("out"));
        for (const auto& [name, plain] : plain_) {
            fs::create_directories(fs::path(dir_.Path("src/" + name)).parent_path());
            const bool garbage = name == "broken.bin";
            WriteFile(dir_.Path("src/" + name), garbage ? plain : Made(input, plain));
        }
        fs::create_hard_link(dir_.Path("src/pair/one.txt"), dir_.Path("src/pair/two.txt"));
        fs::create_symlink("top.txt", dir_.Path("src/link"));
        ASSERT_EQ(mkfifo(dir_.Path("src/a b/fifo").c_str(), 0600), 0);
        fs::create_directories(dir_.Path("out/blocked.txt"));
    }

    TempDir dir_;
    std::string recipient_;
    std::map<std::string, Bytes> plain_;
};

TEST_F(TreeRunTest, EveryCommandMirrorsTheTreeAndReportsEveryFile) {
    for (const Command& command : Commands()) {
        SCOPED_TRACE(command.name);
        MakeTree(command.input);
        std::vector<std::string> args = command.args;
        for (const char* arg : {"-R", "--report", "report.jsonl", "--output-dir", "out", "src"})
            args.push_back(arg);
        const ProcessResult r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 1) << r.err;  // blocked.txt, and broken.bin where read back

        // The outputs, mirrored, each what the file alone gives.
        std::set<std::string> expected;  // and the folder in the way, kept
        for (const auto& [name, size] : kDoneFiles) {
            expected.insert(name);
            const Bytes out = ReadFile(dir_.Path("out/" + name));
            if (command.input == Input::Plain) {
                EXPECT_TRUE(out == Made(Input::Legacy, plain_.at(name))) << name;
            } else if (std::string(command.name) == "migrate") {
                const ProcessResult age =
                    RunProgram(dir_, "age", {"-d", "-i", "key.txt", "out/" + name});
                EXPECT_EQ(age.exitCode, 0) << age.err;
                EXPECT_TRUE(age.out == std::string(plain_.at(name).begin(), plain_.at(name).end()))
                    << name;
            } else {
                EXPECT_TRUE(out == plain_.at(name)) << name;
            }
            // The folders made for the mirror are the user's alone.
            struct stat status {};
            const fs::path folder = fs::path(dir_.Path("out/" + name)).parent_path();
            ASSERT_EQ(stat(folder.c_str(), &status), 0);
            if (folder != dir_.Root() / "out") {
                EXPECT_EQ(status.st_mode & 0777, 0700u) << name;
            }
        }
        if (!command.readsBack)
            expected.insert("broken.bin");
        const bool salvage = std::string(command.name) == "decrypt --salvage";
        if (salvage)
            expected.insert("broken.bin");  // what it could: nothing, and says so
        EXPECT_EQ(FilesUnder(dir_.Path("out")), expected) << r.err;

        // The report: every file once, with its outcome.
        const auto report = ByInput(ReadReport(dir_.Path("report.jsonl")), "src");
        std::map<std::string, std::string> outcomes;
        for (const auto& [input, line] : report)
            outcomes[input] = line.at("outcome");
        std::map<std::string, std::string> want = {
            {"blocked.txt", "refused"},
            {"link", "skipped"},
            {"a b/fifo", "skipped"},
            {"pair/two.txt", "skipped"},
            {"broken.bin", !command.readsBack ? "done"
                           : salvage          ? "partial"
                                              : "failed"},
        };
        for (const auto& [name, size] : kDoneFiles)
            want[name] = "done";
        EXPECT_EQ(outcomes, want) << r.err;
        for (const auto& [name, size] : kDoneFiles) {
            const auto& line = report.at(name);
            EXPECT_EQ(NameIn(line, "output"), "out/" + name);
            EXPECT_EQ(line.at("bytes_in"), std::to_string(fs::file_size(dir_.Path("src/" + name))));
            EXPECT_EQ(line.at("bytes_out"),
                      std::to_string(fs::file_size(dir_.Path("out/" + name))));
            EXPECT_EQ(line.at("reason"), "");
            if (command.input != Input::Age) {
                EXPECT_EQ(line.at("row"), command.input == Input::Blowfish ? "0" : "6");
            }
        }
        EXPECT_TRUE(report.at("raw/\xff\xfe name.txt").contains("output_hex"));
        EXPECT_NE(report.at("blocked.txt").at("reason"), "");
        EXPECT_EQ(report.at("link").at("reason"), "a symbolic link");

        // The summary names the failures.
        EXPECT_NE(r.err.find("Done: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Not done: \"src/blocked.txt\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\"src/link\" skipped: a symbolic link"), std::string::npos) << r.err;
        fs::remove(dir_.Path("report.jsonl"));
    }
}

TEST_F(TreeRunTest, IdentifyPrintsATableOfTheTreeAndItsReport) {
    MakeTree(Input::Legacy);
    const ProcessResult r = RunCli(
        dir_, {"identify", "-R", "--passphrase-file", "pass", "--report", "report.jsonl", "src"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // no row fits broken.bin
    for (const std::string name : {"top.txt", "a b/inner file.txt", "pair/one.txt"}) {
        EXPECT_NE(r.out.find("src/" + name + "\t6\tRijndael"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("two.txt"), std::string::npos) << r.out;
    const auto report = ByInput(ReadReport(dir_.Path("report.jsonl")), "src");
    EXPECT_EQ(report.at("top.txt").at("row"), "6");
    EXPECT_EQ(report.at("top.txt").at("outcome"), "done");
    EXPECT_EQ(report.at("top.txt").at("output"), "null");
    EXPECT_NE(report.at("top.txt").at("verdict"), "");
    EXPECT_EQ(report.at("broken.bin").at("outcome"), "failed");
    EXPECT_EQ(report.at("a b/fifo").at("outcome"), "skipped");
    EXPECT_EQ(report.at("link").at("outcome"), "skipped");
}

TEST_F(TreeRunTest, CommandLinesThatCannotMakeATreeRunAreRefused) {
    MakeTree(Input::Plain);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"-R writing files needs --output-dir",
         {"encrypt", "-R", "--passphrase-file", "pass", "src", "x"},
         2},
        {"--skip-existing with -f",
         {"encrypt", "-R", "--skip-existing", "-f", "--passphrase-file", "pass", "--output-dir",
          "out", "src"},
         2},
        {"the report is an input",
         {"encrypt", "-R", "--passphrase-file", "pass", "--report", "src/top.txt", "--output-dir",
          "out", "src"},
         1},
        {"the report exists",
         {"encrypt", "-R", "--passphrase-file", "pass", "--report", "pass", "--output-dir", "out",
          "src"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = RunCli(dir_, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(FilesUnder(dir_.Path("out")), std::set<std::string>{});
        EXPECT_TRUE(fs::is_directory(dir_.Path("out/blocked.txt")));
    }
}

TEST_F(TreeRunTest, AnOutputFolderInsideTheTreeIsNotWalkedOnARerun) {
    MakeTree(Input::Plain);
    fs::remove_all(dir_.Path("out"));
    fs::remove_all(dir_.Path("src/blocked.txt"));
    const std::vector<std::string> args = {
        "encrypt",           "-q",   "-R",           "-a",      "6",
        "--passphrase-file", "pass", "--output-dir", "src/enc", "src"};
    ProcessResult r = RunCli(dir_, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> again = args;
    again.push_back("--skip-existing");
    r = RunCli(dir_, again);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_.Path("src/enc/enc"))) << r.err;
    EXPECT_TRUE(ReadFile(dir_.Path("src/enc/top.txt")) == Made(Input::Legacy, plain_["top.txt"]));
}

TEST_F(TreeRunTest, AFileUnderTwoFoldersNamedIsDoneOnce) {
    MakeTree(Input::Plain);
    fs::remove_all(dir_.Path("out"));
    const ProcessResult r = RunCli(dir_, {"encrypt", "-a", "6", "--passphrase-file", "pass", "-R",
                                          "--output-dir", "out", "src", "src/a b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_.Path("out/a b/inner file.txt")));
    EXPECT_FALSE(fs::exists(dir_.Path("out/inner file.txt"))) << r.err;
    EXPECT_NE(r.err.find("\"src/a b/inner file.txt\" skipped: another name of \"src/a b/inner "
                         "file.txt\""),
              std::string::npos)
        << r.err;
}

TEST_F(TreeRunTest, SkipExistingPassesOverFilesOnlyNotStandardOutputOrDevices) {
    WriteFile(dir_.Path("in"), plain_["top.txt"]);
    WriteFile(dir_.Path("done"), {1, 2, 3});
    const std::vector<std::string> encrypt = {
        "encrypt", "-q", "-a", "6", "--passphrase-file", "pass", "--skip-existing", "in"};
    const Bytes expected = Made(Input::Legacy, plain_["top.txt"]);
    for (const char* output : {"-", "/dev/stdout", "/dev/null"}) {
        SCOPED_TRACE(output);
        std::vector<std::string> args = encrypt;
        args.push_back(output);
        const ProcessResult r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (std::string(output) != "/dev/null") {
            EXPECT_TRUE(r.out == std::string(expected.begin(), expected.end())) << r.err;
        }
    }
    std::vector<std::string> args = encrypt;
    args.push_back("done");
    const ProcessResult r = RunCli(dir_, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_.Path("done")) == Bytes({1, 2, 3}));
}

// A run of many files killed at seeded moments, then run again with --skip-existing until it
// ends: every output whole and what the file alone gives, no temporary file left, and the last
// run's report counts every input once, as done or as skipped (done by an earlier run).
TEST_F(TreeRunTest, AKilledRunResumedWithSkipExistingDoesEveryFileOnce) {
    fs::create_directories(dir_.Path("src/a"));
    fs::create_directories(dir_.Path("src/b"));
    std::map<std::string, Bytes> plains, encrypted;
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::string(i % 2 ? "a/" : "b/") + "f" + std::to_string(i);
        plains[name] = TextFixture(40000 + 997 * static_cast<std::size_t>(i));
        WriteFile(dir_.Path("src/" + name), plains[name]);
        encrypted[name] = Made(Input::Legacy, plains[name]);
    }
    const std::vector<std::string> args = {"encrypt",           "-a",       "6",
                                           "--passphrase-file", "pass",     "-R",
                                           "--skip-existing",   "--report", "report.jsonl",
                                           "--output-dir",      "out",      "src"};
    std::mt19937 random(26);
    for (const int signal : {SIGKILL, SIGINT, SIGKILL, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir_.Path("out"));
        const int delayMs = std::uniform_int_distribution<int>(2, 80)(random);
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir_.Root().c_str()) != 0)
                _exit(127);
            const int err = open(".killed-stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            ExecCli(args);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string err = Slurp(dir_.Path(".killed-stderr"));
        // Stopped amid the work (some outputs there, not all), Ctrl-C says where the run stood.
        const std::size_t made = FilesUnder(dir_.Path("out")).size();
        if (signal == SIGINT && made > 0 && made < plains.size()) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << err;
            EXPECT_NE(err.find("Stopped: "), std::string::npos) << err;
        }

        // Resumed as a user would, with a report of its own: the killed run may have finished
        // before its signal came, and put its report in place.
        std::vector<std::string> resume = args;
        *std::find(resume.begin(), resume.end(), "report.jsonl") = "resume.jsonl";
        const ProcessResult r = RunCli(dir_, resume);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::set<std::string> expected;
        for (const auto& [name, bytes] : encrypted) {
            expected.insert(name);
            EXPECT_TRUE(ReadFile(dir_.Path("out/" + name)) == bytes) << name;
        }
        EXPECT_EQ(FilesUnder(dir_.Path("out")), expected);  // no temporary file left
        const auto report = ByInput(ReadReport(dir_.Path("resume.jsonl")), "src");
        EXPECT_EQ(report.size(), plains.size());
        for (const auto& [input, line] : report) {
            const std::string& outcome = line.at("outcome");
            EXPECT_TRUE(outcome == "done" || outcome == "skipped") << input << ": " << outcome;
        }
        fs::remove(dir_.Path("report.jsonl"));
        fs::remove(dir_.Path("resume.jsonl"));
    }
}

}  // namespace
}  // namespace tessaly::test
