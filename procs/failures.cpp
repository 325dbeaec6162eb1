/*
 * Turns a TFailure into its message text, in English or through a translate function. ErrorFailure
 * maps a system error number to a kind through KindOfError. FailureText then joins ActionWords,
 * which names the file, with Reason, which words the kind, and Fill puts the values into the
 * patterns. Each English pattern goes through TrNoop and then TWords, which returns the
 * translation when a translate function is given and the English text otherwise. For that reason a
 * translation must keep the pattern's holes and their order.
 */
#include "procs/failures.h"

#include <cerrno>
#include <cstring>

#include "procs/exceptions.h"

namespace tessaly {

namespace {

// A text of the catalogs in the reader's language.
class TWords {
public:
    // A null translate function leaves every pattern in English, as written here.
    explicit TWords(TTranslate translate) : translate_(translate) {}
    const char* operator()(const char* text) const { return translate_ ? translate_(text) : text; }

private:
    TTranslate translate_;
};

const char* TypeWord(TFileType type) {
    switch (type) {
        case TFileType::File:
            return TrNoop("file");
        case TFileType::NamedPipe:
            return TrNoop("named pipe");
        case TFileType::Socket:
            return TrNoop("socket");
        case TFileType::Device:
            return TrNoop("device");
        case TFileType::Folder:
            return TrNoop("folder");
    }
    // A value outside the enumerators gives an empty word instead of a type name.
    return "";
}

// The words before the joint, with a hole for the file's name; nullptr for no file.
const char* ActionWords(TFileAction action) {
    switch (action) {
        case TFileAction::None:
            // A failure with no file, such as one about the passphrase, has no head, so
            // FailureText gives the reason alone.
            return nullptr;
        case TFileAction::Open:
            return TrNoop("Cannot open file \"{}\"");
        case TFileAction::Create:
            return TrNoop("Cannot create file \"{}\"");
        case TFileAction::Read:
            return TrNoop("Cannot read file \"{}\"");
        case TFileAction::Write:
            return TrNoop("Cannot write file \"{}\"");
    }
    return nullptr;
}

std::string Reason(const TFailure& failure, const TWords& words);

// The reason of an error number, as the kinds give it, else the system's words.
std::string ErrorReason(int error, const TWords& words) {
    // An error number goes through the same kinds, so ENOENT reads "No such file or directory"
    // here too, and only an unmapped number falls back to strerror.
    return Reason(ErrorFailure(error), words);
}

std::string Reason(const TFailure& failure, const TWords& words) {
    // The folder is quoted once, before the switch, although only the folder kinds use it.
    const std::string folder = QuotedName(failure.folder);
    switch (failure.kind) {
        case TFailureKind::Missing:
            return words(TrNoop("No such file or directory"));
        case TFailureKind::NotAFolder:
            return words(TrNoop("Not a directory"));
        case TFailureKind::Folder:
            return words(TrNoop("Is a directory"));
        case TFailureKind::NotRegularFile:
            return words(TrNoop("Not a regular file"));
        case TFailureKind::NoAccess:
            return words(TrNoop("Permission denied"));
        case TFailureKind::NotPermitted:
            return words(TrNoop("Operation not permitted"));
        case TFailureKind::ReadOnlyFileSystem:
            return words(TrNoop("Read-only file system"));
        case TFailureKind::ReadOnlyFolder:
            // This kind nests the reason of its own error number, as in: The folder "/srv/share"
            // cannot be written: Read-only file system.
            return Fill(words(TrNoop("The folder \"{}\" cannot be written: {}")),
                        {folder, ErrorReason(failure.error, words)});
        case TFailureKind::OthersLink:
            return Fill(words(TrNoop("It is another user's symbolic link in the shared folder "
                                     "\"{}\"")),
                        {folder});
        case TFailureKind::LinkToNothing:
            return Fill(words(TrNoop("It is a symbolic link to no file in the shared folder "
                                     "\"{}\"")),
                        {folder});
        case TFailureKind::OthersFile:
            // Without a folder, the shared-folder part is left out of the sentence.
            if (failure.folder.empty()) {
                return Fill(words(TrNoop("It is a {} of another user (\"{}\")")),
                            {words(TypeWord(failure.fileType)), QuotedName(failure.user)});
            }
            return Fill(words(TrNoop("It is a {} of another user (\"{}\") in the shared folder "
                                     "\"{}\"")),
                        {words(TypeWord(failure.fileType)), QuotedName(failure.user), folder});
        case TFailureKind::InputItself:
            return words(TrNoop("It is the input file"));
        case TFailureKind::Exists:
            return words(TrNoop("File exists"));
        case TFailureKind::DiskFull:
            return words(TrNoop("No space left on device"));
        case TFailureKind::IoError:
            return words(TrNoop("Input/output error"));
        case TFailureKind::BrokenPipe:
            return words(TrNoop("Broken pipe"));
        case TFailureKind::NoPipeReader:
            return words(TrNoop("No process is reading the pipe"));
        case TFailureKind::LinkLoop:
            return words(TrNoop("Too many levels of symbolic links"));
        case TFailureKind::BadDescriptor:
            return words(TrNoop("Bad file descriptor"));
        case TFailureKind::Changed:
            return words(TrNoop("It changed while it was read"));
        case TFailureKind::Replaced:
            return words(TrNoop("It was replaced while it was opened"));
        case TFailureKind::FolderNotSynced:
            return Fill(words(TrNoop("It was put in place, but its folder could not be synced to "
                                     "the disk: {}")),
                        {ErrorReason(failure.error, words)});
        case TFailureKind::NotUtf8:
            // The number is placed in the sentence as the failure carries it.
            return Fill(words(TrNoop("The passphrase is not valid UTF-8 text: byte {} is not part "
                                     "of a UTF-8 character")),
                        {std::to_string(failure.number)});
        case TFailureKind::OutsideGbk:
            return Fill(words(TrNoop("Character {} of the passphrase has no code in code page "
                                     "936")),
                        {std::to_string(failure.number)});
        case TFailureKind::NoConverter:
            return words(TrNoop("The system cannot convert text to GBK"));
        case TFailureKind::NoRandom:
            return words(TrNoop("The system's random source failed"));
        case TFailureKind::Other:
            // Other gives the system's words when an error number was kept, and the failure's own
            // reason text when none was.
            return failure.error != 0 ? std::strerror(failure.error) : failure.reason;
    }
    // An unlisted kind value falls back to the reason text as well.
    return failure.reason;
}

}  // namespace

TFailureKind KindOfError(int error) {
    switch (error) {
        case ENOENT:
            return TFailureKind::Missing;
        case ENOTDIR:
            return TFailureKind::NotAFolder;
        case EISDIR:
            return TFailureKind::Folder;
        case EACCES:
            return TFailureKind::NoAccess;
        case EPERM:
            return TFailureKind::NotPermitted;
        case EROFS:
            return TFailureKind::ReadOnlyFileSystem;
        case EEXIST:
            return TFailureKind::Exists;
        case ENOSPC:
            return TFailureKind::DiskFull;
        case EIO:
            return TFailureKind::IoError;
        case EPIPE:
            return TFailureKind::BrokenPipe;
        case ELOOP:
            return TFailureKind::LinkLoop;
        case EBADF:
            return TFailureKind::BadDescriptor;
        default:
            return TFailureKind::Other;
    }
}

TFailure ErrorFailure(int error) {
    const TFailureKind kind = KindOfError(error);
    // The number is kept only for Other, so a mapped kind reads the same whatever number produced
    // it: ENOENT gives {Missing, 0}, while an unmapped number such as EINTR stays in the failure
    // for strerror.
    return TFailure{.kind = kind, .error = kind == TFailureKind::Other ? error : 0};
}

std::string FailureText(const TFailure& failure, TTranslate translate) {
    const TWords words(translate);
    const std::string reason = Reason(failure, words);
    const char* action = ActionWords(failure.action);
    // With no action there is no file to name, and the reason stands alone as the sentence.
    if (!action) {
        // TRANSLATORS: a failure of no file, such as a passphrase's: its reason as a whole
        // sentence.
        return Fill(words(TrNoop("{}")), {reason});
    }
    // The path is made absolute and then quoted before it fills the hole, so a relative "plan.doc"
    // is shown with the current directory in front of it.
    const std::string head = Fill(words(action), {QuotedName(FullPath(failure.path))});
    // TRANSLATORS: joins "Cannot open file "…"" and the reason, as in: Cannot open file
    // "/home/ann/plan.doc". No such file or directory
    return Fill(words(TrNoop("{}. {}")), {head, reason});
}

// Fills the holes from left to right. Values left over are ignored, and once the values run out
// the rest of the text is copied unchanged, holes included. For example, Fill("{}. {}", {"a"})
// fills the first hole, then finds the second at offset 4 with no value left, and returns "a. {}".
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string filled;
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t hole = text.find("{}", at);
        if (hole == std::string_view::npos || value == values.end()) {
            filled += text.substr(at);
            break;
        }
        // The text between the previous hole and this one is copied before the value.
        filled += text.substr(at, hole - at);
        filled += *value++;
        at = hole + 2;
    }
    return filled;
}

}  // namespace tessaly
