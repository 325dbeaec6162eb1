// The output that migration seals and writes through on a second thread: what reaches the next
// stream is what was written, in order, whatever the pieces; a failure of the next stream comes
// back to the writer and stops the flow; a writer that gives up stops it without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "migration/threaded_output.h"
#include "procs/internal/streams.h"
#include "tests/support/hex.h"

namespace tessaly::test {
namespace {

// Takes what it is given, and fails on the write that would bring it past failAt bytes.
class TFailingOutput final : public TOutputStream {
public:
    explicit TFailingOutput(std::size_t failAt) : failAt_(failAt) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        if (bytes.size() + count > failAt_)
            throw std::runtime_error("disk full");
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    Bytes bytes;

private:
    std::size_t failAt_;
};

Bytes Counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Written in pieces smaller than, as large as and larger than a buffer, the bytes arrive whole
// and in order, including a last part that fills no buffer, and none at all.
TEST(ThreadedOutput, PassesEverythingOnInOrder) {
    for (std::size_t size : {0, 1, 100, 4096, 4097, 50000}) {
        for (std::size_t piece : {1, 1000, 4096, 9000}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes in pieces of " << piece);
            const Bytes plain = Counting(size);
            TMemoryOutputStream out;
            migration::TThreadedOutput threaded(out, 4096);
            for (std::size_t at = 0; at < size; at += piece)
                threaded.Write(plain.data() + at, std::min(piece, size - at));
            threaded.Finish();
            EXPECT_EQ(out.Bytes(), plain);
        }
    }
}

// The next stream's failure comes back from a later Write() or from Finish(), as it was thrown;
// what reached the stream before it is a prefix of what was written, and nothing follows it.
TEST(ThreadedOutput, FailureOfTheNextStreamComesBack) {
    const Bytes plain = Counting(100000);
    for (std::size_t failAt : {0, 4096, 50000, 99999}) {
        SCOPED_TRACE(failAt);
        TFailingOutput out(failAt);
        migration::TThreadedOutput threaded(out, 4096);
        try {
            for (std::size_t at = 0; at < plain.size(); at += 1000)
                threaded.Write(plain.data() + at, std::min<std::size_t>(1000, plain.size() - at));
            threaded.Finish();
            ADD_FAILURE() << "no failure came back";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
        }
        EXPECT_LE(out.bytes.size(), failAt);
        EXPECT_EQ(out.bytes.size() % 4096, 0u);
        EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), plain.begin()));
        // Nothing more gets through once it failed.
        EXPECT_THROW(threaded.Finish(), std::runtime_error);
    }
}

// A writer that gives up (an exception of its own) ends the output without Finish(): what was
// still waiting is dropped, and it ends.
TEST(ThreadedOutput, GivingUpEndsWithoutFinishing) {
    const Bytes plain = Counting(100000);
    TMemoryOutputStream out;
    {
        migration::TThreadedOutput threaded(out, 4096);
        threaded.Write(plain.data(), plain.size());
    }
    EXPECT_LE(out.Bytes().size(), plain.size());
    EXPECT_TRUE(std::equal(out.Bytes().begin(), out.Bytes().end(), plain.begin()));
}

}  // namespace
}  // namespace tessaly::test
