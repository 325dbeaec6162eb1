// An output stream that writes on a thread of its own: migration's legacy decryption goes on with
// the next chunk on one core while the age writer seals and writes the last one on the other, as
// the two processes of `tessaly-cli decrypt - | age` do.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "procs/streams.h"

namespace tessaly::migration {

// Copies what is written into buffers of `capacity` bytes and hands each full one to a thread
// that writes it to next, in order; at most two are handed over and not yet written, so the
// memory stays at three buffers. A failure of next comes back, as it was thrown, from the next
// Write() or Finish(); after it nothing more reaches next. The buffers, which hold plaintext, are
// wiped as each is written and when it ends. Signals stay with the calling thread.
class TThreadedOutput final : public TOutputStream {
public:
    explicit TThreadedOutput(TOutputStream& next, std::size_t capacity = std::size_t{256} << 10);
    TThreadedOutput(const TThreadedOutput&) = delete;
    TThreadedOutput& operator=(const TThreadedOutput&) = delete;
    // Stops the thread after the buffer it is writing; what is not written yet is dropped (after
    // Finish(), nothing is left). Wipes the buffers.
    ~TThreadedOutput() override;

    void Write(const std::uint8_t* buffer, std::size_t count) override;
    // Hands over what is being filled and waits until next has taken everything.
    void Finish();

private:
    struct TBuffer {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    };
    void HandOver();  // the filling buffer, and takes a free one
    void Loop();
    void RethrowFailure();  // with mutex_ held

    TOutputStream& next_;
    std::array<TBuffer, 3> buffers_;
    TBuffer* filling_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TBuffer*> full_;  // handed over, in order; the front one is being written
    std::deque<TBuffer*> free_;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace tessaly::migration
