// The one reader of small secret files: the first line or the whole, capped, from a regular file
// (whose offset is left just after the line) and from a pipe (read no further than the line).
#include "procs/secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/procs/temp_dir.h"

namespace tessaly::test {
namespace {

TEST(SecretFile, ReadsTheFirstLineOrTheWholeWithinTheCap) {
    struct Case {
        const char* name;
        std::string content;
        TSecretRead how;
        const char* expected;  // nullptr: too long
        const char* rest;      // what the next reader gets, for the first line
    };
    const std::string big(70000, 'k');
    const Case cases[] = {
        {"line with LF", "pw\nnext\n", {16, true}, "pw", "next\n"},
        {"line with CRLF", "pw\r\nnext", {16, true}, "pw", "next"},
        {"line without an end", "pw", {16, true}, "pw", ""},
        {"line at the cap", "0123456789abcdef\n", {16, true}, "0123456789abcdef", ""},
        {"line over the cap", "0123456789abcdefg\n", {16, true}, nullptr, nullptr},
        {"whole, lines kept", "a\r\nb\n", {16, false}, "a\r\nb\n", ""},
        {"whole, grown past the first buffer", big, {big.size(), false}, big.c_str(), ""},
        {"whole over the cap", big, {big.size() - 1, false}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", pipe" : ", file"));
            TempDir dir;
            WriteFile(dir.Path("f"), Bytes(c.content.begin(), c.content.end()));
            const std::string command = "cat " + dir.Path("f");
            FILE* piped = pipe ? popen(command.c_str(), "r") : nullptr;
            const int fd = pipe ? fileno(piped) : open(dir.Path("f").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            if (!c.expected) {
                EXPECT_THROW(ReadSecret(fd, c.how), ESecretTooLong);
            } else {
                EXPECT_EQ(ReadSecret(fd, c.how).view(), c.expected);
                std::string rest;
                char buffer[4096];
                for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                    rest.append(buffer, static_cast<std::size_t>(got));
                EXPECT_EQ(rest, c.rest);
            }
            if (piped)
                pclose(piped);
            else
                close(fd);
        }
    }
}

TEST(SecretFile, EndlessSourceEndsAtTheCap) {
    const int fd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_THROW(ReadSecret(fd, {1024, true}), ESecretTooLong);
    EXPECT_THROW(ReadSecret(fd, {1024, false}), ESecretTooLong);
    close(fd);
}

}  // namespace
}  // namespace tessaly::test
