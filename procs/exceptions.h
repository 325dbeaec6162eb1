// The exceptions that the procedures raise. Every one carries an English text (what()); the
// failures of the catalog's kinds carry the kind and its details as well.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "procs/failures.h"

namespace tessaly {

// The general exception class: a message text and nothing else.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for every format failure of the stream procedures.
class ECipherException : public Exception {
public:
    ECipherException() : Exception("Invalid file format") {}
};

// Raised to stop a run that the user cancelled, from a progress handler or anywhere else the
// run calls back into its caller. The files are left as after any other failure (an earlier
// output stays, no temporary file remains); the caller shows nothing for it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Raised by a file procedure whose commit check (TRunSettings) refused the finished output: the
// output is discarded and an earlier file of its name stays as it was.
class EOutputDiscarded : public EAbort {};

// A failure of one of the catalog's kinds (procs/failures.h): what() is its English text, and
// each program says it in its own language from Failure().
class EFailure : public Exception {
public:
    explicit EFailure(TFailure failure);
    const TFailure& Failure() const { return failure_; }

private:
    TFailure failure_;
};

// The file layer's failures. Each message reads: words, a space, the full path in double quotes,
// a full stop, a space and the reason, as in
//   Cannot open file "/home/ann/plan.doc". No such file or directory
// Each is made from the system's error number, or from a failure that gives the kind and its
// details (the action and the path are set here).
class EFileError : public EFailure {
public:
    EFileError(TFileAction action, const std::string& path, TFailure failure);
};

class EFOpenError : public EFileError {
public:
    EFOpenError(const std::string& path, int error)
        : EFileError(TFileAction::Open, path, ErrorFailure(error)) {}
    EFOpenError(const std::string& path, TFailure failure)
        : EFileError(TFileAction::Open, path, std::move(failure)) {}
};

class EFCreateError : public EFileError {
public:
    EFCreateError(const std::string& path, int error)
        : EFileError(TFileAction::Create, path, ErrorFailure(error)) {}
    EFCreateError(const std::string& path, TFailure failure)
        : EFileError(TFileAction::Create, path, std::move(failure)) {}
};

// An output that already exists, while the run may not replace it (TRunSettings::replaceExisting):
//   Cannot create file "/home/ann/plan.doc". File exists
class EOutputExists : public EFCreateError {
public:
    explicit EOutputExists(const std::string& path)
        : EFCreateError(path, TFailure{.kind = TFailureKind::Exists}) {}
};

class EReadError : public EFileError {
public:
    EReadError(const std::string& path, int error)
        : EFileError(TFileAction::Read, path, ErrorFailure(error)) {}
    EReadError(const std::string& path, TFailure failure)
        : EFileError(TFileAction::Read, path, std::move(failure)) {}
};

class EWriteError : public EFileError {
public:
    EWriteError(const std::string& path, int error)
        : EFileError(TFileAction::Write, path, ErrorFailure(error)) {}
    EWriteError(const std::string& path, TFailure failure)
        : EFileError(TFileAction::Write, path, std::move(failure)) {}
};

// The path as the messages show it: made absolute against the current directory, not resolved
// through links.
std::string FullPath(const std::string& path);

// A file name as the messages show it between double quotes, quoted as `ls --quoting-style=c`
// does: control characters as \n, \t and the like or in octal (\033), the bytes of invalid
// UTF-8 in octal, and " and \ behind a backslash. Other names stand as they are.
std::string QuotedName(std::string_view name);

// A path as a message names it: full, quoted as QuotedName does, between double quotes.
std::string QuotedPath(const std::string& path);

// The text a failure is reported with: its message, with a full stop appended when the message
// is not empty and its last character comes after "." in code order and is not the Chinese full
// stop "。" that ends a translated message.
std::string ErrorReportText(const std::string& message);

}  // namespace tessaly
