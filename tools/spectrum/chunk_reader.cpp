/*
 * Passes chunks from a reading thread to the caller through two buffers used in strict
 * alternation. Read() fills a slot unlocked and then raises ready_; Next() lends a slot out and
 * lowers ready_ only on the following call, so a lent chunk still counts as occupied and is not
 * overwritten.
 */
#include "chunk_reader.h"

#include <algorithm>

namespace Spectrum {

ChunkReader::ChunkReader(AudioInput& input, int channel, std::int64_t endFrame, std::int64_t chunkFrames)
    : input_(input),
      channel_(channel),
      endFrame_(endFrame),
      chunkFrames_(chunkFrames),
      thread_(&ChunkReader::Read, this) {}

ChunkReader::~ChunkReader() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ChunkReader::Read() noexcept {
    for (int slot = 0;; slot ^= 1) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || ready_ < 2; });
            if (stopping_) {
                return;
            }
        }
        // The slot is free: the caller neither holds it nor waits for it.
        std::vector<double>& chunk = chunks_[slot];
        chunk.clear();
        bool last = true;
        std::exception_ptr error;
        try {
            std::int64_t wanted = chunkFrames_;
            if (endFrame_ >= 0) {
                wanted = std::min(wanted, endFrame_ - input_.Position());
            }
            // A short read ends the stream, but a range that ends on a full read takes one more
            // pass: up to frame 1000 from 0 in chunks of 400, the reads are 400, 400 and 200, then
            // wanted is 0 and an empty chunk marks the end.
            last = wanted <= 0 || input_.Read(wanted, channel_, chunk) < wanted;
        } catch (...) {
            error = std::current_exception();
            chunk.clear();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
            ended_ = last;
            ++ready_;
        }
        changed_.notify_all();
        if (last) {
            return;
        }
    }
}

const std::vector<double>& ChunkReader::Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
        --ready_;  // the chunk given last time is free again
        held_ = false;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return ready_ > 0 || ended_; });
    if (ready_ == 0) {
        return none_;  // the last chunk has been given
    }
    // An error belongs to the last slot filled, so it surfaces only when that slot alone is left.
    // The slot is not taken, so calling again rethrows it.
    if (ended_ && ready_ == 1 && error_) {
        std::rethrow_exception(error_);
    }
    held_ = true;
    const std::vector<double>& chunk = chunks_[next_];
    next_ ^= 1;
    return chunk;
}

}  // namespace Spectrum
