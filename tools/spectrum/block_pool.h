// Computing the spectra of many blocks on several threads, one engine per thread.
#ifndef QUORVANE_SPECTRUM_BLOCK_POOL_H
#define QUORVANE_SPECTRUM_BLOCK_POOL_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"

namespace Spectrum {

// The threads to use when --threads is not given: the machine's cores, at most 8.
int DefaultThreads() noexcept;

// Engines computing a batch of blocks together: the calling thread uses `own`, a thread of the
// pool each of `others`. Every block's spectrum is computed by one engine alone
// and engines of one kind, window and N compute alike, so the spectra (and anything summed from
// them in block order) are the same bits whatever the number of engines.
class BlockPool {
public:
    BlockPool(Engine& own, std::vector<std::unique_ptr<Engine>> others);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    std::size_t Engines() const noexcept { return engines_.size(); }

    // spectra[i * bins ...] from blocks[i * n ...] for i < count; engine e takes the contiguous
    // share count * e / E .. count * (e + 1) / E. Rethrows the first engine's error, if any.
    void Compute(const double* blocks, std::size_t n, double* spectra, std::size_t bins, std::size_t count);

private:
    struct Batch {
        const double* blocks = nullptr;
        std::size_t n = 0;
        double* spectra = nullptr;
        std::size_t bins = 0;
        std::size_t count = 0;
    };
    void ComputeShare(std::size_t engine, const Batch& batch) const;
    void Work(std::size_t engine);
    void Stop() noexcept;  // ends and joins the pool's threads

    std::vector<std::unique_ptr<Engine>> others_;
    std::vector<Engine*> engines_;  // own, then others_
    std::mutex mutex_;
    std::condition_variable start_, done_;
    Batch batch_;                             // guarded by mutex_
    unsigned long generation_ = 0;            // batches handed out so far; guarded by mutex_
    std::size_t running_ = 0;                 // pool threads still on the current batch; guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::vector<std::exception_ptr> errors_;  // one per engine; each written by its own thread
    std::vector<std::thread> threads_;
};

}  // namespace Spectrum

#endif
