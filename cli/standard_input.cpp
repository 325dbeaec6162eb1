#include "cli/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/i18n.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly::cli {

namespace {

bool standardInputClosed = false;

}  // namespace

bool InputIsStandardInput(std::string_view input) {
    return input == "-" || DescriptorOf(input, false) == STDIN_FILENO;
}

bool NamesStandardInput(const std::string& file) {
    if (InputIsStandardInput(file))
        return true;
    struct stat named {
    }, open{};
    return stat(file.c_str(), &named) == 0 && fstat(STDIN_FILENO, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void SetStandardInputClosed() {
    standardInputClosed = true;
}

void CheckReadable(bool readsStandardInput) {
    if (standardInputClosed && readsStandardInput) {
        throw Exception(Fill(Tr("Cannot read from standard input. {}"), {std::strerror(EBADF)}));
    }
}

bool SharesStandardInput(const std::vector<TReadOption>& options,
                         const std::vector<std::string>& inputs) {
    bool inputReadsIt = false;
    for (const std::string& input : inputs)
        inputReadsIt = inputReadsIt || InputIsStandardInput(input);
    if (!inputReadsIt)
        return false;
    for (const TReadOption& option : options) {
        if (NamesStandardInput(option.file)) {
            std::cerr << Fill(Tr("Standard input cannot hold both INPUT and the file of {}; "
                                 "give {} a file of its own."),
                              {option.option, option.option})
                      << '\n';
            return true;
        }
    }
    return false;
}

}  // namespace tessaly::cli
