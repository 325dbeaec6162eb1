// The walk of a folder tree lists its regular files in the order of their names' bytes, depth
// first, keeps names that are not UTF-8 as they are, opens no link, pipe or device, and leaves
// out the folder it is told to; the folders of a mirror are made private and never through a
// link or another user's shared folder.
#include "procs/tree_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "procs/exceptions.h"
#include "tests/procs/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

TEST(TreeWalk, ListsRegularFilesInByteOrderAndPassesOverTheRest) {
    TempDir dir;
    const std::string root = dir.Path("root");
    for (const char* folder : {"root/b", "root/a a/deep", "root/out", "root/\xff"})
        fs::create_directories(dir.Path(folder));
    for (const char* file :
         {"root/z", "root/B", "root/b/1", "root/a a/deep/f", "root/out/o", "root/\xff/\xfe"}) {
        WriteFile(dir.Path(file), {1, 2, 3});
    }
    fs::create_symlink("b", dir.Path("root/link-to-folder"));
    fs::create_symlink("z", dir.Path("root/link-to-file"));
    ASSERT_EQ(mkfifo(dir.Path("root/b/fifo").c_str(), 0600), 0);

    std::vector<TTreeFile> files;
    std::vector<TTreeSkip> skips;
    WalkTree(root, FolderIdentityOf(dir.Path("root/out")), files, skips);
    std::vector<std::string> relative;
    for (const TTreeFile& file : files) {
        relative.push_back(file.relative);
        EXPECT_EQ(file.path, root + "/" + file.relative);
        EXPECT_EQ(file.size, 3);
    }
    // Upper case before lower, and the byte 0xff last: the bytes' order, not a locale's.
    const std::vector<std::string> expected = {"B", "a a/deep/f", "b/1", "z", "\xff/\xfe"};
    EXPECT_EQ(relative, expected);
    ASSERT_EQ(skips.size(), 3u);
    EXPECT_EQ(skips[0].path, root + "/b/fifo");
    EXPECT_EQ(skips[0].kind, TTreeSkipKind::Special);
    EXPECT_EQ(skips[1].path, root + "/link-to-file");
    EXPECT_EQ(skips[1].kind, TTreeSkipKind::Link);
    EXPECT_EQ(skips[2].path, root + "/link-to-folder");
    EXPECT_EQ(skips[2].kind, TTreeSkipKind::Link);

    EXPECT_THROW(WalkTree(dir.Path("absent"), std::nullopt, files, skips), EFOpenError);
}

TEST(TreeWalk, MakesPrivateMirrorFoldersAndRefusesLinksAndOtherUsersSharedFolders) {
    TempDir dir;
    const std::string base = dir.Path("mirror");
    MakeMirrorFolders(base, "a/b c/d");
    for (const char* folder : {"mirror", "mirror/a", "mirror/a/b c", "mirror/a/b c/d"}) {
        struct stat status {};
        ASSERT_EQ(stat(dir.Path(folder).c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    MakeMirrorFolders(base, "a/b c/d");  // reused as it is

    fs::create_directories(dir.Path("elsewhere"));
    fs::create_symlink(dir.Path("elsewhere"), dir.Path("mirror/link"));
    EXPECT_THROW(MakeMirrorFolders(base, "link/x"), EFCreateError);
    EXPECT_FALSE(fs::exists(dir.Path("elsewhere/x")));

    WriteFile(dir.Path("mirror/file"), {1});
    EXPECT_THROW(MakeMirrorFolders(base, "file/x"), EFCreateError);

    if (geteuid() == 0) {
        // Another user's folder that others may write: what is put in it is theirs to swap.
        fs::create_directories(dir.Path("mirror/shared"));
        ASSERT_EQ(chmod(dir.Path("mirror/shared").c_str(), 0777), 0);
        ASSERT_EQ(chown(dir.Path("mirror/shared").c_str(), 65534, 65534), 0);
        EXPECT_THROW(MakeMirrorFolders(base, "shared/x"), EFCreateError);
        EXPECT_FALSE(fs::exists(dir.Path("mirror/shared/x")));
    }
}

}  // namespace
}  // namespace tessaly::test
