#include "procs/encryption_command.h"

#include <utility>

#include "cipher/key_digest.h"
#include "cipher/wipe.h"
#include "procs/algorithms.h"

namespace tessaly {

namespace {

// Puts the default cursor back and wipes the keys however the run ends.
class TRunGuard {
public:
    TRunGuard(TCommandHost& host, TKeyBytes8& key8, TKeyBytes16& key16)
        : host_(host), key8_(key8), key16_(key16) {}
    TRunGuard(const TRunGuard&) = delete;
    TRunGuard& operator=(const TRunGuard&) = delete;
    ~TRunGuard() {
        Wipe(key8_);
        Wipe(key16_);
        host_.SetDefaultCursor();
    }

private:
    TCommandHost& host_;
    TKeyBytes8& key8_;
    TKeyBytes16& key16_;
};

// Puts the host's judgement before every commit of the run, and the earlier check back after.
class TCommitCheckScope {
public:
    explicit TCommitCheckScope(TCommandHost& host)
        : previous_(std::exchange(CommitCheck, [&host](const TPendingOutput& output) {
              return host.AcceptOutput(output);
          })) {}
    TCommitCheckScope(const TCommitCheckScope&) = delete;
    TCommitCheckScope& operator=(const TCommitCheckScope&) = delete;
    ~TCommitCheckScope() { CommitCheck = std::move(previous_); }

private:
    TCommitCheck previous_;
};

}  // namespace

TEncryptionCommand::~TEncryptionCommand() {
    Wipe(Key8_);
    Wipe(Key16_);
}

void TEncryptionCommand::DeriveKeys(const TSecretBytes& passphrase) {
    DerivePassphraseKey(Key8_, passphrase.view());
    DerivePassphraseKey(Key16_, passphrase.view());
}

void TEncryptionCommand::Run(TCommandHost& host) {
    host.SetBusyCursor();
    {
        TRunGuard guard(host, Key8_, Key16_);
        DeriveKeys(host.PassphraseBytes());
        const int row = host.RowIndex();
        if (IsAlgorithmRow(row)) {
            const bool encrypt = host.Encrypt();
            const std::string outFile = host.OutputPath();
            const std::string inFile = host.InputPath();
            const TCommitCheckScope check(host);
            CryptFileRow(row, inFile, outFile, Key8_, Key16_, encrypt);
        }
    }
    host.ShowMessage(CompletionMessage(host.InputPath(), host.OutputPath()));
}

std::string CompletionMessage(const std::string& inputPath, const std::string& outputPath) {
    return "文件" + inputPath + "\r" + "已输出为" + "\r" + outputPath;
}

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

}  // namespace tessaly
