// The English side of the failure catalog: a kind that stands for an error number says what the
// system says for it (strerror in the C locale), other numbers keep the system's words, and the
// holes of a text take their values in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "procs/exceptions.h"
#include "procs/failures.h"

namespace tessaly::test {
namespace {

TEST(FailureCatalog, ErrorNumbersReadAsTheSystemSaysThem) {
    ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
    for (const int error : {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, EEXIST, ENOSPC, EIO,
                            EPIPE, ELOOP, EBADF, ENXIO, EDQUOT, ETXTBSY}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(FailureText(ErrorFailure(error)), std::strerror(error));
        EXPECT_EQ(EFOpenError("/srv/a.txt", error).what(),
                  std::string("Cannot open file \"/srv/a.txt\". ") + std::strerror(error));
    }
    EXPECT_EQ(KindOfError(ENOENT), TFailureKind::Missing);
    EXPECT_EQ(KindOfError(ENXIO), TFailureKind::Other);
    EXPECT_EQ(ErrorFailure(ENXIO).error, ENXIO);
}

// Each error number that has a kind has its own.
TEST(FailureCatalog, ErrorNumbersWithAKindHaveTheirOwn) {
    const int errors[] = {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS,
                          EEXIST, ENOSPC,  EIO,    EPIPE,  ELOOP, EBADF};
    for (const int a : errors) {
        EXPECT_NE(KindOfError(a), TFailureKind::Other) << a;
        for (const int b : errors) {
            if (a != b) {
                EXPECT_NE(KindOfError(a), KindOfError(b)) << a << " " << b;
            }
        }
    }
}

TEST(FailureCatalog, HolesTakeTheirValuesInOrder) {
    EXPECT_EQ(Fill("{} and {}", {"a", "b"}), "a and b");
    EXPECT_EQ(Fill("{} and {}", {"a"}), "a and {}");
    EXPECT_EQ(Fill("none", {"a"}), "none");
    EXPECT_EQ(Fill("{}{}", {"{}", "x"}), "{}x");  // a value is not filled again
}

}  // namespace
}  // namespace tessaly::test
