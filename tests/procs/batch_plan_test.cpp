// The batch plan finds one file under its many names: links, descriptor paths and names that lead
// to nothing yet; and only regular files and absent names clash.
#include "procs/batch_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/procs/temp_dir.h"

namespace tessaly::test {
namespace {

// Each case builds pairs of input and output paths plus files that are only read, and lists the
// clashes PlanBatch must report, in the order it reports them.
TEST(BatchPlan, FindsEachClashUnderEveryNameOfAFile) {
    TempDir dir;
    WriteFile(dir.Path("in"), {1});
    WriteFile(dir.Path("other"), {2});
    WriteFile(dir.Path("pass"), {'p', 'w', '\n'});
    // "hard" is a second name for the same file as "pass", so writing "hard" while reading "pass"
    // is a ReadFile clash.
    std::filesystem::create_hard_link(dir.Path("pass"), dir.Path("hard"));
    // "soft" leads to "in", so a pair writing "soft" writes over its own input.
    std::filesystem::create_symlink(dir.Path("in"), dir.Path("soft"));
    WriteFile(dir.Path("written"), {3});
    // link1 holds an absolute target and link2 a relative one, yet both reach "written", so two
    // pairs writing them share one output.
    std::filesystem::create_symlink(dir.Path("written"), dir.Path("link1"));
    std::filesystem::create_symlink("written", dir.Path("link2"));
    // The descriptor stays open until the end, so /dev/fd/N names "pass" in every case.
    const int fd = open(dir.Path("pass").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string byDescriptor = "/dev/fd/" + std::to_string(fd);

    struct Case {
        const char* name;
        std::vector<TBatchPair> pairs;
        std::vector<std::string> reads;
        // Each clash holds a kind, the index of the pair that writes, and the index of the other
        // pair or of the read file; "by its descriptor" expects read 1 because byDescriptor is the
        // second read.
        std::vector<TClash> clashes;
    };
    const std::string in = dir.Path("in"), other = dir.Path("other"), pass = dir.Path("pass");
    // Two spellings of one name that does not exist yet.
    const std::string absent = dir.Path("absent"), absentToo = dir.Path("./absent");
    const Case cases[] = {
        {"apart", {{in, dir.Path("out")}, {other, dir.Path("out2")}}, {pass}, {}},
        {"own input through a link", {{in, dir.Path("soft")}}, {}, {{TClashKind::OwnInput, 0, 0}}},
        {"another pair's input",
         {{in, dir.Path("x")}, {other, in}},
         {},
         {{TClashKind::OtherInput, 1, 0}}},
        {"the read file by a hard link",
         {{in, dir.Path("hard")}},
         {pass},
         {{TClashKind::ReadFile, 0, 0}}},
        {"the read file by its descriptor",
         {{in, pass}},
         {other, byDescriptor},
         {{TClashKind::ReadFile, 0, 1}}},
        {"one absent output twice, spelled apart",
         {{in, absent}, {other, absentToo}},
         {},
         {{TClashKind::SharedOutput, 1, 0}}},
        {"one existing output through two links",
         {{in, dir.Path("link1")}, {other, dir.Path("link2")}},
         {},
         {{TClashKind::SharedOutput, 1, 0}}},
        {"an absent read file", {{in, absent}}, {absentToo}, {{TClashKind::ReadFile, 0, 0}}},
        {"no output", {{in, ""}}, {in}, {}},
        // A report of the run: an output that reads nothing.
        {"a report in place of an input",
         {{in, dir.Path("x")}, {"", in}},
         {},
         {{TClashKind::OtherInput, 1, 0}}},
        {"a report where a pair writes",
         {{in, absent}, {"", absentToo}},
         {},
         {{TClashKind::SharedOutput, 1, 0}}},
        // Written as they stand, destroying no file.
        {"devices", {{in, "/dev/null"}, {other, "/dev/null"}}, {"/dev/null"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TClash> found = PlanBatch(c.pairs, c.reads);
        // The sizes must match before the clashes are compared index by index.
        ASSERT_EQ(found.size(), c.clashes.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].kind, c.clashes[i].kind);
            EXPECT_EQ(found[i].pair, c.clashes[i].pair);
            EXPECT_EQ(found[i].other, c.clashes[i].other);
        }
    }
    // Closed only after the loop, since byDescriptor must stay valid for every case.
    close(fd);
}

}  // namespace
}  // namespace tessaly::test
