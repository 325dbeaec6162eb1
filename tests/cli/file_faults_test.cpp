// tessaly-cli's outputs under injected faults and signals: a preloaded library (fault_shim) makes
// one system call of the file layer fail, records the order of the calls, or raises a signal right
// after a call. Every failure leaves the target as it was and no temporary file; the data reaches
// the disk before the name appears; a signal after the output was put in place says so; and a
// killed run's hidden leftover is removed by a later run in that folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/procs/temp_dir.h"
#include "tests/support/cli_process.h"
#include "tests/support/content_fixtures.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode;  // 128 + N after signal N
    std::string err;
};

// Runs tessaly-cli with the shim preloaded and the given variables set, standard input and output
// from /dev/null, standard error collected.
Result RunWithShim(const TempDir& dir, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& faults) {
    const std::string err = dir.Path(".stderr");
    std::vector<std::string> env = {
        "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", std::string("LD_PRELOAD=") + FAULT_SHIM,
        // A sanitized build wants its runtime first among the loaded libraries.
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const auto& [name, value] : faults)
        env.push_back(name + "=" + value);
    std::vector<std::string> argv = {TESSALY_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t defaults = SignalsTestsSend();
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, Slurp(err)};
}

// The calls a log recorded, a run of writes counted as one.
std::vector<std::string> CallsIn(const std::string& log) {
    std::vector<std::string> calls;
    std::istringstream lines(Slurp(log));
    for (std::string call; std::getline(lines, call);) {
        if (calls.empty() || calls.back() != call || call != "write")
            calls.push_back(call);
    }
    return calls;
}

// One way an output is written: new or replacing an earlier file, through an unnamed temporary
// file or a named one, with -f or without.
struct Way {
    const char* name;
    bool replacing;
    bool unnamed;
    bool force;
    std::vector<std::string> calls;  // in order, a run of writes counted as one
};

const std::vector<Way>& Ways() {
    static const std::vector<Way> ways = {
        {"new, unnamed", false, true, false, {"write", "fsync", "linkat", "dirsync"}},
        {"new, unnamed, -f", false, true, true, {"write", "fsync", "linkat", "dirsync"}},
        {"replaced, unnamed",
         true,
         true,
         true,
         {"write", "fsync", "linkat", "renameat", "dirsync"}},
        {"new, named", false, false, false, {"write", "fsync", "renameat2", "dirsync"}},
        {"new, named, -f", false, false, true, {"write", "fsync", "renameat", "dirsync"}},
        {"replaced, named", true, false, true, {"write", "fsync", "renameat", "dirsync"}},
    };
    return ways;
}

class FileFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(out_);
        std::ofstream(dir_.Path("pw")) << "fault line\n";
        std::string plain(300000, 'p');
        for (std::size_t i = 0; i < plain.size(); i += 7)
            plain[i] = static_cast<char>('a' + i % 26);
        std::ofstream(dir_.Path("in.txt"), std::ios::binary) << plain;
    }

    std::vector<std::string> Args(const Way& way) const {
        std::vector<std::string> args = {"encrypt",           "-q",           "-a", "6",
                                         "--passphrase-file", dir_.Path("pw")};
        if (way.force)
            args.push_back("-f");
        args.push_back(dir_.Path("in.txt"));
        args.push_back(target_);
        return args;
    }

    std::map<std::string, std::string> Setting(const Way& way) const {
        std::map<std::string, std::string> setting = {{"FAULT_DIR", out_}};
        if (!way.unnamed)
            setting["FAULT_NO_TMPFILE"] = "1";
        return setting;
    }

    void PlaceEarlier(const Way& way) const {
        fs::remove(target_);
        if (way.replacing)
            std::ofstream(target_) << "earlier";
    }

    // Encrypts in.txt under the row into the legacy file "legacy", for migrate to read.
    void MakeLegacy(const char* row) const {
        const Result made = RunWithShim(dir_,
                                        {"encrypt", "-q", "-a", row, "--passphrase-file",
                                         dir_.Path("pw"), dir_.Path("in.txt"), dir_.Path("legacy")},
                                        {});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::vector<std::string> OutEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::string out_ = dir_.Path("out");
    std::string target_ = dir_.Path("out/target.enc");
};

// The data is synced before the name appears, and the folder after it; each way makes the calls
// it should and no more.
TEST_F(FileFaultTest, DataIsSyncedBeforeTheNameAppears) {
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.name);
        PlaceEarlier(way);
        std::map<std::string, std::string> setting = Setting(way);
        const std::string log = dir_.Path("calls.log");
        fs::remove(log);
        setting["FAULT_LOG"] = log;
        const Result result = RunWithShim(dir_, Args(way), setting);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(CallsIn(log), way.calls);
        EXPECT_EQ(OutEntries(), std::vector<std::string>{"target.enc"});
    }
}

// Every failure of every call, with either error, in every way: exit 1, a message naming the
// file, the target as it was, nothing left behind. A failed folder sync comes after the file is
// in place: the run still fails, and says that the file is there.
TEST_F(FileFaultTest, EveryFailedCallCommitsNothingAndLeavesNothing) {
    std::set<std::string> tried;
    for (const Way& way : Ways()) {
        for (const std::string& call : way.calls) {
            for (const char* error : {"EIO", "ENOSPC"}) {
                SCOPED_TRACE(std::string(way.name) + ": " + call + " " + error);
                tried.insert(call);
                PlaceEarlier(way);
                std::map<std::string, std::string> setting = Setting(way);
                setting["FAULT_CALL"] = call;
                setting["FAULT_ERRNO"] = error;
                const Result result = RunWithShim(dir_, Args(way), setting);
                EXPECT_EQ(result.exitCode, 1) << result.err;
                const std::string reason =
                    std::string(error) == "EIO" ? "Input/output error" : "No space left on device";
                EXPECT_NE(result.err.find("Cannot write file \"" + target_ + "\". "),
                          std::string::npos)
                    << result.err;
                EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
                EXPECT_EQ(OutEntries(), way.replacing || call == "dirsync"
                                            ? std::vector<std::string>{"target.enc"}
                                            : std::vector<std::string>{});
                if (call == "dirsync") {
                    EXPECT_NE(result.err.find("It was put in place"), std::string::npos)
                        << result.err;
                    EXPECT_EQ(fs::file_size(target_), 300016u);
                } else if (way.replacing) {
                    EXPECT_EQ(Slurp(target_), "earlier");
                }
            }
        }
    }
    EXPECT_EQ(tried, (std::set<std::string>{"write", "fsync", "linkat", "renameat", "renameat2",
                                            "dirsync"}));
}

// keygen -o writes its identity as every output is written: synced before its name appears,
// which it takes only when the name is free, of mode 0600; a failure of any call leaves no file.
TEST_F(FileFaultTest, KeygenPutsItsIdentityInPlaceAsEveryOutput) {
    for (const Way& way : Ways()) {
        if (way.replacing || way.force)
            continue;
        for (const std::string& failing : [&] {
                 std::vector<std::string> calls = way.calls;
                 calls.insert(calls.begin(), "");  // none
                 return calls;
             }()) {
            SCOPED_TRACE(std::string(way.name) + ": " + failing);
            PlaceEarlier(way);
            std::map<std::string, std::string> setting = Setting(way);
            const std::string log = dir_.Path("calls.log");
            fs::remove(log);
            setting["FAULT_LOG"] = log;
            if (!failing.empty()) {
                setting["FAULT_CALL"] = failing;
                setting["FAULT_ERRNO"] = "EIO";
            }
            const Result result = RunWithShim(dir_, {"keygen", "-o", target_}, setting);
            if (failing.empty()) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(CallsIn(log), way.calls);
            } else {
                EXPECT_EQ(result.exitCode, 1) << result.err;
                EXPECT_NE(result.err.find("Cannot write file \"" + target_ + "\". " +
                                          (failing == "dirsync" ? "It was put in place"
                                                                : "Input/output error")),
                          std::string::npos)
                    << result.err;
            }
            if (failing.empty() || failing == "dirsync") {
                ASSERT_EQ(OutEntries(), std::vector<std::string>{"target.enc"});
                EXPECT_EQ(fs::status(target_).permissions(),
                          fs::perms::owner_read | fs::perms::owner_write);
                EXPECT_TRUE(Slurp(target_).ends_with("\n"));
                EXPECT_NE(Slurp(target_).find("\nAGE-SECRET-KEY-1"), std::string::npos);
            } else {
                EXPECT_EQ(OutEntries(), std::vector<std::string>{});
            }
        }
    }
}

// migrate reads the age file back from the disk before it puts it in place, under the identity it
// was given: a byte changed on its way to the disk (a faulty disk or file system) is found there,
// in the header's MAC, in the recipient's stanza or in the payload (a chunk's ciphertext or its
// tag, the final chunk's or an inner one's), and nothing is put in place.
TEST_F(FileFaultTest, MigrateFindsAByteChangedOnItsWayToTheDisk) {
    ASSERT_NO_FATAL_FAILURE(MakeLegacy("6"));
    ASSERT_EQ(RunWithShim(dir_, {"keygen", "-o", dir_.Path("key.txt")}, {}).exitCode, 0);
    const std::string identity = Slurp(dir_.Path("key.txt"));
    const std::size_t keyAt = identity.find("# public key: ") + 14;
    const std::string recipient = identity.substr(keyAt, identity.find('\n', keyAt) - keyAt);
    const std::vector<std::string> args = {
        "migrate",           "-q",   "-a",      "6",  "--passphrase-file",
        dir_.Path("pw"),     "-r",   recipient, "-i", dir_.Path("key.txt"),
        dir_.Path("legacy"), target_};

    // Where the parts lie, from a run that nothing disturbs.
    Result result = RunWithShim(dir_, args, {{"FAULT_DIR", out_}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string written = Slurp(target_);
    const std::size_t stanza = written.find("\n-> X25519 ");
    const std::size_t mac = written.find("\n--- ");
    ASSERT_NE(stanza, std::string::npos);
    ASSERT_NE(mac, std::string::npos);
    const std::size_t body = written.find('\n', stanza + 1) + 1;  // the wrapped file key
    const std::size_t payload = written.find('\n', mac + 1) + 1;
    fs::remove(target_);

    const std::pair<const char*, std::size_t> places[] = {
        {"the header's MAC", mac + 6},
        {"the stanza's wrapped key", body + 3},
        {"the nonce of the payload", payload + 2},
        {"the first chunk", payload + 16 + 1000},
        {"the first chunk's tag", payload + 16 + 65536 + 5},
        {"an inner chunk", payload + 16 + 2 * (65536 + 16) + 40000},
        {"the last chunk's tag", written.size() - 3},
    };
    for (const auto& [place, at] : places) {
        SCOPED_TRACE(place);
        result =
            RunWithShim(dir_, args, {{"FAULT_DIR", out_}, {"FAULT_FLIP_AT", std::to_string(at)}});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(target_), std::string::npos) << result.err;
        EXPECT_EQ(OutEntries(), std::vector<std::string>{});
    }
}

// migrate seals and writes on a thread of its own while the legacy file is decrypted: a write
// that fails there, for the header, an inner chunk or the final one, fails the run with the
// file layer's message naming the output, and nothing is put in place or left behind.
TEST_F(FileFaultTest, MigrateFailsAndLeavesNothingWhenAWriteFails) {
    ASSERT_NO_FATAL_FAILURE(MakeLegacy("4"));
    // The new passphrase is the legacy one; a low work factor keeps the read-back short.
    const std::vector<std::string> args = {"migrate",
                                           "-q",
                                           "-a",
                                           "4",
                                           "--passphrase-file",
                                           dir_.Path("pw"),
                                           "--to-passphrase",
                                           "--new-passphrase-file",
                                           dir_.Path("pw"),
                                           "--work-factor",
                                           "10",
                                           dir_.Path("legacy"),
                                           target_};
    // The header, the payload's nonce, then five chunks of the 300,000 bytes.
    for (const char* nth : {"1", "4", "7"}) {
        SCOPED_TRACE(std::string("write ") + nth);
        const Result result = RunWithShim(dir_, args,
                                          {{"FAULT_DIR", out_},
                                           {"FAULT_CALL", "write"},
                                           {"FAULT_NTH", nth},
                                           {"FAULT_ERRNO", "ENOSPC"}});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("Cannot write file \"" + target_ + "\". "), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        EXPECT_EQ(OutEntries(), std::vector<std::string>{});
    }
    // The same run with no fault writes the file, and the count of writes above holds.
    const std::string log = dir_.Path("calls.log");
    const Result result = RunWithShim(dir_, args, {{"FAULT_DIR", out_}, {"FAULT_LOG", log}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(Slurp(log));
    int writes = 0;
    for (std::string call; std::getline(lines, call);)
        writes += call == "write";
    EXPECT_EQ(writes, 7);
    EXPECT_EQ(OutEntries(), std::vector<std::string>{"target.enc"});
}

// A signal that comes while the output is put in place waits until the step is over, and then
// says that the output was written; one that comes before says only that the run stopped, and
// the earlier file is kept. No hidden copy stays behind either way.
TEST_F(FileFaultTest, SignalDuringTheCommitSaysWhatHolds) {
    struct Case {
        const char* call;  // the signal is raised as soon as this call returns
        bool written;
    };
    const std::vector<Case> cases = {{"fsync", false},
                                     {"linkat", true},
                                     {"renameat", true},
                                     {"renameat2", true},
                                     {"dirsync", true}};
    for (const Way& way : Ways()) {
        for (const Case& c : cases) {
            if (std::find(way.calls.begin(), way.calls.end(), c.call) == way.calls.end())
                continue;
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
                SCOPED_TRACE(std::string(way.name) + ": after " + c.call + ", signal " +
                             std::to_string(signal));
                PlaceEarlier(way);
                std::map<std::string, std::string> setting = Setting(way);
                setting["FAULT_CALL"] = c.call;
                setting["FAULT_SIGNAL"] = std::to_string(signal);
                const Result result = RunWithShim(dir_, Args(way), setting);
                EXPECT_EQ(result.exitCode, 128 + signal);
                const std::string what = signal == SIGINT   ? "interrupted"
                                         : signal == SIGHUP ? "hangup"
                                                            : "terminated";
                if (c.written) {
                    EXPECT_EQ(result.err,
                              "tessaly-cli: " + what + " after \"" + target_ + "\" was written\n");
                    EXPECT_EQ(fs::file_size(target_), 300016u);
                } else {
                    EXPECT_EQ(result.err, "tessaly-cli: " + what + "\n");
                    if (way.replacing) {
                        EXPECT_EQ(Slurp(target_), "earlier");
                    }
                }
                const bool present = c.written || way.replacing;
                EXPECT_EQ(OutEntries(), present ? std::vector<std::string>{"target.enc"}
                                                : std::vector<std::string>{});
            }
        }
    }
}

// SIGKILL between the two steps of a replace leaves the hidden copy, which no handler can remove;
// the next run in that folder removes it, and only such leftovers: not a live run's (its lock is
// held), not another user's, not other names.
TEST_F(FileFaultTest, KilledRunsLeftoverIsRemovedByTheNextRun) {
    const Way& replacing = Ways()[2];
    PlaceEarlier(replacing);
    std::map<std::string, std::string> setting = Setting(replacing);
    setting["FAULT_CALL"] = "linkat";
    setting["FAULT_SIGNAL"] = std::to_string(SIGKILL);
    EXPECT_EQ(RunWithShim(dir_, Args(replacing), setting).exitCode, 128 + SIGKILL);
    std::vector<std::string> entries = OutEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(\.tessaly-[0-9a-f]{12})")));
    EXPECT_EQ(Slurp(target_), "earlier");

    // Beside it: a live run's file, another user's, a directory, and names that do not match.
    const std::string live = out_ + "/.tessaly-00000000000a";
    std::ofstream(live) << "live";
    const int lock = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::ofstream(out_ + "/.tessaly-00000000000b") << "theirs";
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((out_ + "/.tessaly-00000000000b").c_str(), 65534, 65534), 0);
    }
    fs::create_directory(out_ + "/.tessaly-00000000000c");
    std::ofstream(out_ + "/.tessaly-0000000000") << "short";
    std::ofstream(out_ + "/.tessaly-00000000000G") << "not hex";
    std::ofstream(out_ + "/.tessaly-00000000000dd") << "long";

    const Result next = RunWithShim(dir_, Args(replacing), Setting(replacing));
    EXPECT_EQ(next.exitCode, 0) << next.err;
    std::vector<std::string> expected = {".tessaly-0000000000",    ".tessaly-00000000000G",
                                         ".tessaly-00000000000a",  ".tessaly-00000000000c",
                                         ".tessaly-00000000000dd", "target.enc"};
    if (root)
        expected.insert(expected.begin() + 3, ".tessaly-00000000000b");
    EXPECT_EQ(OutEntries(), expected);
    EXPECT_EQ(fs::file_size(target_), 300016u);
    close(lock);
}

// Every command that writes a file walks its output with one rule: in a folder that another user
// may write (here one of mode 0777 that is theirs, without the sticky bit), their link is not
// followed, whether it stands for the output or for a folder on the way, with -f too. Run as
// root, against root's file and folder.
TEST(SharedFolderCliTest, EveryCommandThatWritesRefusesAnotherUsersLink) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t kOtherUser = 65534;
    const TempDir dir;
    ASSERT_EQ(chmod(dir.Root().c_str(), 0755), 0);
    std::ofstream(dir.Path("pw")) << "fault line\n";
    std::ofstream(dir.Path("npw")) << "new line\n";
    WriteFile(dir.Path("plain.txt"), TextFixture(5000));
    for (const std::vector<std::string>& make :
         {std::vector<std::string>{"encrypt", "-q", "-a", "0", "--passphrase-file", "pw",
                                   "plain.txt", "legacy"},
          std::vector<std::string>{"migrate", "-q", "-a", "0", "--passphrase-file", "pw",
                                   "--to-passphrase", "--new-passphrase-file", "npw",
                                   "--work-factor", "10", "legacy", "legacy.age"}}) {
        const ProcessResult made = RunCli(dir, make);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const std::string precious = dir.Path("precious"), vault = dir.Path("vault");
    WriteFile(precious, {1, 2, 3});
    fs::create_directory(vault);
    ASSERT_EQ(chmod(vault.c_str(), 0700), 0);
    const std::string shared = dir.Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    for (const auto& [name, target] : {std::pair{"out", precious}, std::pair{"sub", vault}}) {
        const std::string link = shared + "/" + name;
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    }

    struct Command {
        const char* name;
        std::vector<std::string> args;  // the output follows
    };
    const std::vector<Command> commands = {
        {"encrypt", {"encrypt", "-q", "-f", "-a", "0", "--passphrase-file", "pw", "plain.txt"}},
        {"decrypt", {"decrypt", "-q", "-f", "-a", "0", "--passphrase-file", "pw", "legacy"}},
        {"decrypt --salvage",
         {"decrypt", "--salvage", "-q", "-f", "-a", "0", "--passphrase-file", "pw", "legacy"}},
        {"recover", {"recover", "-f", "legacy"}},
        {"migrate",
         {"migrate", "-q", "-f", "-a", "0", "--passphrase-file", "pw", "--to-passphrase",
          "--new-passphrase-file", "npw", "--work-factor", "10", "legacy"}},
        {"decrypt --age",
         {"decrypt", "--age", "-q", "-f", "--passphrase-file", "npw", "legacy.age"}},
        {"keygen", {"keygen", "-o"}},
    };
    for (const Command& command : commands) {
        for (const std::string output : {"shared/out", "shared/sub/out"}) {
            SCOPED_TRACE(std::string(command.name) + " " + output);
            std::vector<std::string> args = command.args;
            args.push_back(output);
            const ProcessResult r = RunCli(dir, args);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find("It is another user's symbolic link in the shared folder \"" +
                                 shared + "\""),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(ReadFile(precious), (Bytes{1, 2, 3}));
            EXPECT_EQ(std::distance(fs::directory_iterator(vault), {}), 0);
            EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 2);
        }
    }
}

}  // namespace
}  // namespace tessaly::test
