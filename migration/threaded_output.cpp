/*
 * Three buffers cycle between the writing caller and one worker thread. The caller fills filling_;
 * HandOver queues it on full_ and takes a free one. Loop writes the front of full_ to next_ with
 * the lock released, wipes it and puts it back on free_. One mutex and one condition variable
 * guard both queues, stop_ and failure_.
 */
#include "migration/threaded_output.h"

#include <algorithm>
#include <cstring>

#include "cipher/wipe.h"
#include "procs/termination.h"

namespace tessaly::migration {

TThreadedOutput::TThreadedOutput(TOutputStream& next, std::size_t capacity) : next_(next) {
    for (TBuffer& buffer : buffers_) {
        buffer.bytes.resize(capacity);
        free_.push_back(&buffer);
    }
    // One buffer is taken for filling at once, which leaves two free, so full_ never holds more
    // than two.
    filling_ = free_.front();
    free_.pop_front();
    // Signals stay with the calling thread, whose handlers clean up.
    thread_ = StartThreadWithoutSignals([this] { Loop(); });
}

TThreadedOutput::~TThreadedOutput() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (TBuffer& buffer : buffers_)
        Wipe(buffer.bytes);
}

void TThreadedOutput::Write(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        // A full buffer is handed over only when more bytes arrive for it, so the last one waits
        // for Finish. A zero count hands nothing over.
        if (filling_->size == filling_->bytes.size())
            HandOver();
        const std::size_t take = std::min(count, filling_->bytes.size() - filling_->size);
        std::memcpy(filling_->bytes.data() + filling_->size, buffer, take);
        filling_->size += take;
        buffer += take;
        count -= take;
    }
}

void TThreadedOutput::Finish() {
    if (filling_->size > 0)
        HandOver();
    std::unique_lock lock(mutex_);
    // full_ empties only after Loop has passed its front buffer to next_, so returning here means
    // everything was written or failed.
    changed_.wait(lock, [&] { return full_.empty() || failure_; });
    RethrowFailure();
}

void TThreadedOutput::HandOver() {
    std::unique_lock lock(mutex_);
    RethrowFailure();
    full_.push_back(filling_);
    changed_.notify_all();
    // Blocks while both other buffers are still queued, so a caller faster than next_ stays at
    // most two buffers ahead of it.
    changed_.wait(lock, [&] { return !free_.empty() || failure_; });
    RethrowFailure();
    filling_ = free_.front();
    free_.pop_front();
}

void TThreadedOutput::RethrowFailure() {
    if (failure_)
        std::rethrow_exception(failure_);
}

void TThreadedOutput::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !full_.empty() || stop_; });
        if (stop_)
            return;  // what is left is dropped: the caller gave up
        TBuffer* buffer = full_.front();
        // After a failure, queued buffers are still popped and freed without being written, so a
        // caller blocked in HandOver wakes and sees failure_.
        if (!failure_) {
            // The lock is released while writing so the caller can fill in parallel. The buffer
            // stays at the front of full_ meanwhile, so Finish cannot see the queue empty too
            // early.
            lock.unlock();
            try {
                next_.Write(buffer->bytes.data(), buffer->size);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                lock.unlock();
            }
            WipeBytes(buffer->bytes.data(), buffer->size);
            lock.lock();
        }
        buffer->size = 0;
        full_.pop_front();
        free_.push_back(buffer);
        changed_.notify_all();
    }
}

}  // namespace tessaly::migration
