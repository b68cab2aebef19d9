// Reading one channel of the input ahead of the analysis, on a thread of its own, so that decoding
// the file overlaps computing its blocks.
#ifndef QUORVANE_SPECTRUM_CHUNK_READER_H
#define QUORVANE_SPECTRUM_CHUNK_READER_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_input.h"

namespace Spectrum {

// Reads `channel` of `input` from its position on, in chunks of `chunkFrames` frames, up to
// endFrame (negative: the end of the input), one chunk ahead of the caller. The input must not be
// used otherwise until the reader is destroyed. Holds two chunks.
class ChunkReader {
public:
    ChunkReader(AudioInput& input, int channel, std::int64_t endFrame, std::int64_t chunkFrames);
    ~ChunkReader();  // stops the reading and joins its thread
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk, valid until the next call; empty once the range or the input has ended.
    // Rethrows what reading threw (an InputError), after the chunks read before it.
    const std::vector<double>& Next();

private:
    void Read() noexcept;

    AudioInput& input_;
    int channel_;
    std::int64_t endFrame_;
    std::int64_t chunkFrames_;
    std::vector<double> chunks_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;             // chunks read and not yet given back; guarded by mutex_
    bool held_ = false;         // the caller holds chunks_[next_ ^ 1]; only the caller's
    int next_ = 0;              // the chunk Next() gives next; only the caller's
    bool ended_ = false;        // no chunk will follow those ready; guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::exception_ptr error_;  // guarded by mutex_
    std::vector<double> none_;
    std::thread thread_;  // last: starts once everything else is there
};

}  // namespace Spectrum

#endif
