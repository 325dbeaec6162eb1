// The failures that the procedures report, by kind, and their English texts. A failure carries
// its kind and details (the file, the system's error number, a position) rather than a finished
// sentence, so that each program says it in its own language: tessaly-cli through its catalogs
// (the texts here are marked for them), the window in Chinese words of its own. Every switch on a
// kind names each one, so that a kind without a text in some program does not compile.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace tessaly {

// Marks a text for tessaly-cli's catalogs (scripts/update-po collects it); it is translated
// where it is shown.
constexpr const char* TrNoop(const char* text) {
    return text;
}

enum class TFailureKind {
    Missing,             // no such file, or no folder on the way to it (ENOENT)
    NotAFolder,          // a name on the way is not a folder (ENOTDIR)
    Folder,              // the file is a folder (EISDIR)
    NotRegularFile,      // an input by path that is a pipe, a device or a socket
    NoAccess,            // EACCES
    NotPermitted,        // EPERM
    ReadOnlyFileSystem,  // EROFS
    ReadOnlyFolder,      // the output's folder cannot be written: folder, and error the cause
    OthersLink,          // another user's symbolic link in the shared folder folder
    LinkToNothing,       // a symbolic link to no file in the shared folder folder
    OthersFile,          // fileType of user; in the shared folder folder where it is not empty
    InputItself,         // the output is the input
    Exists,              // the output exists and may not be replaced (EEXIST)
    DiskFull,            // ENOSPC
    IoError,             // EIO
    BrokenPipe,          // the reader of a pipe went away (EPIPE)
    NoPipeReader,        // no process reads the named pipe
    LinkLoop,         // too many symbolic links, or one planted while the path was walked (ELOOP)
    BadDescriptor,    // a descriptor that is not open, or not open for writing (EBADF)
    Changed,          // the input changed while it was read
    Replaced,         // the output was replaced while it was opened
    FolderNotSynced,  // the output is in place, but its folder's sync failed with error
    NotUtf8,          // byte number of the passphrase is not part of a UTF-8 character
    OutsideGbk,       // character number of the passphrase has no code in code page 936
    NoConverter,      // the system has no converter from UTF-8 to code page 936
    NoRandom,         // the system's random source failed
    Other,            // the system's reason: strerror(error), or reason when error is 0
};

// Every kind, in order; the tests walk it.
inline constexpr TFailureKind kAllFailureKinds[] = {
    TFailureKind::Missing,
    TFailureKind::NotAFolder,
    TFailureKind::Folder,
    TFailureKind::NotRegularFile,
    TFailureKind::NoAccess,
    TFailureKind::NotPermitted,
    TFailureKind::ReadOnlyFileSystem,
    TFailureKind::ReadOnlyFolder,
    TFailureKind::OthersLink,
    TFailureKind::LinkToNothing,
    TFailureKind::OthersFile,
    TFailureKind::InputItself,
    TFailureKind::Exists,
    TFailureKind::DiskFull,
    TFailureKind::IoError,
    TFailureKind::BrokenPipe,
    TFailureKind::NoPipeReader,
    TFailureKind::LinkLoop,
    TFailureKind::BadDescriptor,
    TFailureKind::Changed,
    TFailureKind::Replaced,
    TFailureKind::FolderNotSynced,
    TFailureKind::NotUtf8,
    TFailureKind::OutsideGbk,
    TFailureKind::NoConverter,
    TFailureKind::NoRandom,
    TFailureKind::Other,
};
static_assert(std::size(kAllFailureKinds) == static_cast<std::size_t>(TFailureKind::Other) + 1);

// What another user's file is (TFailureKind::OthersFile).
enum class TFileType { File, NamedPipe, Socket, Device, Folder };

// What was being done to the file when it failed; None for a failure of no file.
enum class TFileAction { None, Open, Create, Read, Write };

// One failure. Fields that its kind does not use stay empty.
struct TFailure {
    TFailureKind kind = TFailureKind::Other;
    int error = 0;         // the system's error number: Other's reason, or the cause
    std::string folder{};  // the folder that ReadOnlyFolder and the shared-folder kinds name
    std::string user{};    // OthersFile: the owner's name
    TFileType fileType = TFileType::File;  // OthersFile
    std::uint64_t number = 0;  // NotUtf8: the byte; OutsideGbk: the character, counted from 1
    std::string reason{};      // Other with no error number: the system's words
    TFileAction action = TFileAction::None;
    std::string path{};  // the file, as given
};

// The kind of the system's error number: Other for those without a kind of their own.
TFailureKind KindOfError(int error);

// A failure of the system's error number: its kind, and the number kept for Other.
TFailure ErrorFailure(int error);

// Looks up a text of the catalogs in the reader's language.
using TTranslate = const char* (*)(const char* text);

// The failure's text, in English, or with each text of the catalogs put through translate:
//   Cannot open file "/home/ann/plan.doc". No such file or directory
// A file's failure reads: the action's words, the full path quoted as QuotedName does between
// double quotes, the catalogs' joint ("{}. {}" in English), and the reason. The English
// reasons of the kinds that stand for an error number are the system's own words for it.
std::string FailureText(const TFailure& failure, TTranslate translate = nullptr);

// text with each "{}" replaced by the next of values, in order; holes left over stay.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace tessaly
