// The files of a folder tree, for a run over a whole archive, and the folders of its mirror.
//
// A walk follows no symbolic link and opens nothing but folders: every name is looked at with
// fstatat(AT_SYMLINK_NOFOLLOW) relative to its folder's open descriptor, and a folder is entered
// with openat(O_NOFOLLOW | O_DIRECTORY) from its parent's, so no path is resolved again on the way
// down. Links and special files (pipes, sockets, devices: a pipe's open would hang) are listed as
// skipped; a folder that cannot be read is listed and the walk goes on. The names are kept as
// the bytes the system gives, whatever their encoding, and each folder's are taken in the order
// of those bytes, so a walk of the same tree always gives the same list. A walk holds names, never
// contents.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// A regular file of the tree.
struct TTreeFile {
    std::string path;      // the folder walked joined with relative, for opening and messages
    std::string relative;  // its path below the folder walked, '/' between names
    std::int64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 1;  // its names in the file system: more than one may be walked
};

enum class TTreeSkipKind {
    Link,        // a symbolic link, not followed
    Special,     // a pipe, a socket or a device, never opened
    Unreadable,  // a folder that could not be opened or read (reason: the system's words)
};

struct TTreeSkip {
    std::string path;
    TTreeSkipKind kind;
    std::string reason;  // Unreadable: why
};

// A folder by its device and inode.
struct TFolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Walks the tree under folder (which may itself be reached through a link: the person named it),
// appending its regular files to files and what it passed over to skips, folder by folder in the
// order of the names' bytes, depth first. A folder whose identity is leave (the output folder of
// a run, inside the tree it walks) is not entered. Throws EFOpenError when folder itself cannot be
// opened as a folder.
void WalkTree(const std::string& folder, const std::optional<TFolderIdentity>& leave,
              std::vector<TTreeFile>& files, std::vector<TTreeSkip>& skips);

// The identity of the folder at path, if it is one.
std::optional<TFolderIdentity> FolderIdentityOf(const std::string& path);

// Makes the folders of relative ('/' between names) under base, each missing one with mode 0700
// (private to the user, as outputs are), each from its parent's open descriptor; base itself is
// made, with mode 0700, when it is missing and its parent exists. An existing folder is reused
// unless it is a symbolic link or another user's folder that others may write (a shared folder:
// what its owner could put in it or take away). Throws EFCreateError naming the folder that
// could not be made or used.
void MakeMirrorFolders(const std::string& base, const std::string& relative);

}  // namespace tessaly
