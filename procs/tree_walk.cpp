/*
 * TTreeWalker goes down a folder tree depth first through open descriptors. Walk reads and sorts
 * one folder's names; Visit looks at each name relative to that folder's descriptor and either
 * lists it as a file or a skip, or enters it as a subfolder. The results go into vectors that the
 * caller owns. A stack of the folders being walked keeps a folder that is already open from being
 * entered again, and the leave folder is passed over. MakeMirrorFolders goes the other way: it
 * creates each name of a relative path from its parent's O_PATH descriptor, and MirrorFolder takes
 * that descriptor over and returns the child's.
 */
#include "procs/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "procs/exceptions.h"
#include "procs/file_streams.h"

namespace tessaly {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    // Example: ("a/", "b") and ("a", "b") both give "a/b"; an empty folder gives the name alone.
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool SameFolder(const struct stat& status, const TFolderIdentity& folder) {
    return status.st_dev == folder.device && status.st_ino == folder.inode;
}

class TTreeWalker {
public:
    TTreeWalker(const std::optional<TFolderIdentity>& leave, std::vector<TTreeFile>& files,
                std::vector<TTreeSkip>& skips)
        : leave_(leave), files_(files), skips_(skips) {}

    // Walks the open folder fd (taken over), whose path is path and whose place in the tree is
    // relative.
    void Walk(int fd, const std::string& path, const std::string& relative) {
        // On success the DIR owns fd and closedir closes it; on failure fd is still ours, so it is
        // closed here.
        DIR* folder = fdopendir(fd);
        if (!folder) {
            const int error = errno;
            close(fd);
            skips_.push_back({path, TTreeSkipKind::Unreadable, std::strerror(error)});
            return;
        }
        std::vector<std::string> names;
        // Both the end of the folder and an error make readdir return null; only errno, cleared
        // before each call, tells them apart.
        errno = 0;
        while (const dirent* entry = readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            errno = 0;
        }
        if (errno != 0) {
            // What was read is still walked; the folder is reported.
            skips_.push_back({path, TTreeSkipKind::Unreadable, std::strerror(errno)});
        }
        // Sorting makes the order independent of the order in which readdir returns entries, so
        // the same tree always gives the same list.
        std::sort(names.begin(), names.end());
        // Each Visit works from this descriptor, which stays open until closedir below.
        const int at = dirfd(folder);
        for (const std::string& name : names)
            Visit(at, Join(path, name), relative.empty() ? name : relative + '/' + name, name);
        closedir(folder);
    }

private:
    void Visit(int at, const std::string& path, const std::string& relative,
               const std::string& name) {
        struct stat status {};
        // With AT_SYMLINK_NOFOLLOW, a link is seen as a link, not as what it points to.
        if (fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was read: nothing to do.
            if (errno != ENOENT)
                skips_.push_back({path, TTreeSkipKind::Unreadable, std::strerror(errno)});
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            skips_.push_back({path, TTreeSkipKind::Link, {}});
        } else if (S_ISREG(status.st_mode)) {
            files_.push_back(
                {path, relative, status.st_size, status.st_dev, status.st_ino, status.st_nlink});
        } else if (S_ISDIR(status.st_mode)) {
            // The output folder of a run inside the tree is not entered, so outputs are never
            // taken as inputs.
            if (leave_ && SameFolder(status, *leave_))
                return;
            const auto loop = std::find_if(
                ancestors_.begin(), ancestors_.end(),
                [&](const TFolderIdentity& folder) { return SameFolder(status, folder); });
            if (loop != ancestors_.end())
                return;  // a folder mounted inside itself: walked once already
            // O_NOFOLLOW and O_DIRECTORY make the open fail if the name was replaced by a link or
            // a non-folder since fstatat.
            const int fd =
                openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                skips_.push_back({path, TTreeSkipKind::Unreadable, std::strerror(errno)});
                return;
            }
            // The stack holds only the chain of folders now open; it is popped when the walk of
            // this one returns.
            ancestors_.push_back({status.st_dev, status.st_ino});
            Walk(fd, path, relative);
            ancestors_.pop_back();
        } else {
            skips_.push_back({path, TTreeSkipKind::Special, {}});
        }
    }

    const std::optional<TFolderIdentity>& leave_;
    std::vector<TTreeFile>& files_;
    std::vector<TTreeSkip>& skips_;
    std::vector<TFolderIdentity> ancestors_;  // the folders being walked, for a folder mounted
                                              // inside itself
};

// Takes over fd, an O_PATH descriptor of a folder, and gives one of its folder name, made when
// missing; the path names it in messages.
int MirrorFolder(int fd, const std::string& name, const std::string& path) {
    // EEXIST is accepted: the folder that is already there is reused if it passes the checks
    // below.
    if (mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        close(fd);
        throw EFCreateError(path, error);
    }
    struct stat status {};
    // mkdirat does not say what an existing name is, so it is looked at without following a link.
    if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        close(fd);
        throw EFCreateError(path, error);
    }
    if (S_ISLNK(status.st_mode)) {
        close(fd);
        // What opening it without following links says.
        throw EFCreateError(path, ELOOP);
    }
    if (!S_ISDIR(status.st_mode)) {
        close(fd);
        throw EFCreateError(path, ENOTDIR);
    }
    // The folder is refused only when its owner is neither this user nor root and group or others
    // may write to it.
    if (status.st_uid != geteuid() && status.st_uid != 0 &&
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        throw EFCreateError(path, TFailure{.kind = TFailureKind::OthersFile,
                                           .user = UserName(status.st_uid),
                                           .fileType = TFileType::Folder});
    }
    const int child = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is kept before close, which may change it.
    const int error = errno;
    close(fd);
    if (child < 0)
        throw EFCreateError(path, error);
    return child;
}

}  // namespace

void WalkTree(const std::string& folder, const std::optional<TFolderIdentity>& leave,
              std::vector<TTreeFile>& files, std::vector<TTreeSkip>& skips) {
    // The root is opened following links, since the user named it.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(folder, errno);
    TTreeWalker walker(leave, files, skips);
    walker.Walk(fd, folder, {});
}

std::optional<TFolderIdentity> FolderIdentityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return TFolderIdentity{status.st_dev, status.st_ino};
}

void MakeMirrorFolders(const std::string& base, const std::string& relative) {
    int fd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Only a missing base is made, from its parent; any other failure to open it is thrown below.
    if (fd < 0 && errno == ENOENT) {
        std::string parent = base;
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        const std::size_t slash = parent.rfind('/');
        const std::string name = slash == std::string::npos ? parent : parent.substr(slash + 1);
        // Examples: "/a/b/" gives parent "/a" and name "b"; "out" gives "." and "out"; "/x" gives
        // "/" and "x".
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        const int parentFd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parentFd < 0)
            throw EFCreateError(base, errno);
        fd = MirrorFolder(parentFd, name, base);
    }
    if (fd < 0)
        throw EFCreateError(base, errno);
    std::string path = base;
    // Names are split at each '/'; an empty one (from "a//b") adds no folder.
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(start, end - start);
        path = Join(path, name);
        if (!name.empty())
            fd = MirrorFolder(fd, name, path);
        start = end + 1;
    }
    // Each MirrorFolder call closed the descriptor before it, so only the last is left to close.
    close(fd);
}

}  // namespace tessaly
