// Running tessaly-cli, or another program such as the age tool, as a child process: with standard
// input given and its output collected, or on a pseudo-terminal of its own answering its prompts.
// Programs run under the C.UTF-8 locale, in English unless a language is named (LANGUAGE, which
// glibc honours under any locale but C and POSIX).
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "tests/procs/temp_dir.h"

namespace tessaly::test {

struct ProcessResult {
    int exitCode;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// The whole content of a file ("" when it cannot be read).
std::string Slurp(const std::string& path);

// The signals the tests send: SIGINT, SIGQUIT, SIGTERM and SIGHUP. A child gets them at their
// default action, as a shell starts a program in the foreground: whoever started the tests may
// have ignored them (a shell's background job ignores SIGINT and SIGQUIT), and tessaly-cli keeps
// what it finds ignored.
sigset_t SignalsTestsSend();

// In a forked child: becomes program (looked up in PATH unless it names a path) with the
// arguments and the default action for the signals tests send, or exits with 127.
[[noreturn]] void ExecProgram(const std::string& program, std::vector<std::string> args,
                              const char* language = nullptr);
[[noreturn]] void ExecCli(std::vector<std::string> args, const char* language = nullptr);

// Runs program in dir, in a session of its own (so it has no controlling terminal), with stdin
// given, and collects what it prints. stdoutTo, when given, replaces the collected standard
// output: a path to open, or "" to leave standard output closed.
ProcessResult RunProgram(const TempDir& dir, const std::string& program,
                         std::vector<std::string> args, const std::string& stdinText = "",
                         const char* stdoutTo = nullptr, const char* language = nullptr);
ProcessResult RunCli(const TempDir& dir, std::vector<std::string> args,
                     const std::string& stdinText = "", const char* stdoutTo = nullptr,
                     const char* language = nullptr);

// Runs program in workingDir on a pseudo-terminal of its own, answering each prompt that ends in
// ": " or "] " with the next of answers, until it ends or has shown nothing for quietSeconds.
// Returns everything it showed on the terminal (as out) and its exit code.
ProcessResult RunOnTerminal(const std::string& workingDir, const std::string& program,
                            std::vector<std::string> args, const std::vector<std::string>& answers,
                            int quietSeconds);
// tessaly-cli in the current folder, giving up after 10 s of quiet.
ProcessResult RunOnTerminal(std::vector<std::string> args, const std::vector<std::string>& answers);

}  // namespace tessaly::test
