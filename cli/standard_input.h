// Which files of a command line are standard input, however each is spelled, so that standard
// input is read for one purpose only: INPUT, or one of the options that read a file (the
// passphrase file, the passphrase list, an identity, the recipients, the new passphrase).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cli {

// Whether INPUT is standard input, as the file layer reads it: "-" (made /dev/stdin) or a
// descriptor path of descriptor 0 (/dev/stdin, /dev/fd/0, /proc/self/fd/0).
bool InputIsStandardInput(std::string_view input);

// Whether an option's FILE is standard input: "-", a descriptor path of descriptor 0, or a path to
// the file that descriptor 0 has open (by device and inode).
bool NamesStandardInput(const std::string& file);

// An option that reads a file, and the file it names.
struct TReadOption {
    std::string option;  // as the command line spells it, "--passphrase-list"
    std::string file;
};

// Refuses to read a closed standard input (the program put /dev/null in its place, which would
// read as an empty file) for an input or a read option, as a closed standard output is refused.
// Set once at the start, when the program finds descriptor 0 closed.
void SetStandardInputClosed();
void CheckReadable(bool readsStandardInput);

// Whether standard input would be read both as one of the inputs and as the file of one of the
// options; says so, naming the option, when it would: a usage error.
bool SharesStandardInput(const std::vector<TReadOption>& options,
                         const std::vector<std::string>& inputs);

}  // namespace tessaly::cli
