#include "tests/support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tessaly::test {

std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

sigset_t SignalsTestsSend() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    return signals;
}

void ExecProgram(const std::string& program, std::vector<std::string> args, const char* language) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    const sigset_t sent = SignalsTestsSend();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&sent, signal) == 1)
            sigaction(signal, &fallback, nullptr);
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    if (language)
        setenv("LANGUAGE", language, 1);
    else
        unsetenv("LANGUAGE");
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(name.c_str(), argv.data());
    _exit(127);
}

void ExecCli(std::vector<std::string> args, const char* language) {
    ExecProgram(TESSALY_CLI, std::move(args), language);
}

namespace {

int ExitCode(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult RunProgram(const TempDir& dir, const std::string& program,
                         std::vector<std::string> args, const std::string& stdinText,
                         const char* stdoutTo, const char* language) {
    const std::string in = dir.Path(".stdin"), out = dir.Path(".stdout"), err = dir.Path(".stderr");
    { std::ofstream(in, std::ios::binary) << stdinText; }
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (chdir(dir.Root().c_str()) != 0)
            _exit(127);
        const int inFd = open(in.c_str(), O_RDONLY);
        const int outFd = open(stdoutTo ? (*stdoutTo ? stdoutTo : "/dev/null") : out.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (stdoutTo && !*stdoutTo)
            close(1);
        ExecProgram(program, std::move(args), language);
    }
    const int exitCode = ExitCode(child);
    ProcessResult result{exitCode, Slurp(out), Slurp(err)};
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

ProcessResult RunCli(const TempDir& dir, std::vector<std::string> args,
                     const std::string& stdinText, const char* stdoutTo, const char* language) {
    return RunProgram(dir, TESSALY_CLI, std::move(args), stdinText, stdoutTo, language);
}

ProcessResult RunOnTerminal(const std::string& workingDir, const std::string& program,
                            std::vector<std::string> args, const std::vector<std::string>& answers,
                            int quietSeconds) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(127);
        ExecProgram(program, std::move(args));
    }
    std::string screen;
    std::size_t answered = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, quietSeconds * 1000) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        screen.append(buffer, static_cast<std::size_t>(got));
        if (answered < answers.size() && (screen.ends_with(": ") || screen.ends_with("] "))) {
            const std::string line = answers[answered++] + "\n";
            if (write(master, line.data(), line.size()) < 0)
                break;
        }
    }
    close(master);
    return {ExitCode(child), screen, ""};
}

ProcessResult RunOnTerminal(std::vector<std::string> args,
                            const std::vector<std::string>& answers) {
    return RunOnTerminal("", TESSALY_CLI, std::move(args), answers, 10);
}

}  // namespace tessaly::test
