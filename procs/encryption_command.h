// The encryption command: one synchronous run of an algorithm row over one file, as the window's
// command button and tessaly-cli start it. It needs five inputs and two services from its host,
// and nothing else of the window.
#pragma once

#include <string>

#include "cipher/types.h"
#include "procs/crypt_procs.h"
#include "procs/secret_bytes.h"

namespace tessaly {

class TCommandHost {
public:
    virtual ~TCommandHost() = default;

    // Inputs, each read at the step that needs it.
    virtual int RowIndex() = 0;           // 0..7; any other value runs nothing
    virtual std::string InputPath() = 0;  // as typed, in the file system's encoding
    virtual std::string OutputPath() = 0;
    virtual TSecretBytes PassphraseBytes() = 0;  // the passphrase in code page 936 (GBK)
    virtual bool Encrypt() = 0;

    // Services.
    virtual void SetBusyCursor() = 0;
    virtual void SetDefaultCursor() = 0;
    virtual void ShowMessage(const std::string& text) = 0;  // modal, application title as caption

    // Asked, on the thread of the run, once the output file is whole and before it is put in
    // place (see CommitCheck): false discards it, keeping an earlier file of its name, and the
    // run ends with EOutputDiscarded. By default every output is kept.
    virtual bool AcceptOutput(const TPendingOutput&) { return true; }
};

class TEncryptionCommand {
public:
    TEncryptionCommand() = default;
    TEncryptionCommand(const TEncryptionCommand&) = delete;
    TEncryptionCommand& operator=(const TEncryptionCommand&) = delete;
    ~TEncryptionCommand();

    // Runs the command. Whatever the file procedure raises leaves unchanged, after the cursor has
    // been set back to the default cursor and the keys have been wiped.
    void Run(TCommandHost& host);

    // Fills Key8 and Key16 from the passphrase's bytes.
    void DeriveKeys(const TSecretBytes& passphrase);

    const TKeyBytes8& Key8() const { return Key8_; }
    const TKeyBytes16& Key16() const { return Key16_; }

private:
    TKeyBytes8 Key8_{};    // the key of the two DES rows
    TKeyBytes16 Key16_{};  // the key of the six other rows
};

// "文件" input "\r" "已输出为" "\r" output: the message shown after a run that raised nothing.
std::string CompletionMessage(const std::string& inputPath, const std::string& outputPath);

// The text of the default error report: the message, with a full stop appended when it is not
// empty and its last character comes after "." in code order.
std::string ErrorReportText(const std::string& message);

}  // namespace tessaly
