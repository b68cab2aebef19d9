// Computing the spectra of many blocks on several threads, one engine per thread.
#ifndef QUORVANE_SPECTRUM_BLOCK_POOL_H
#define QUORVANE_SPECTRUM_BLOCK_POOL_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"

namespace Spectrum {

// The threads to use when --threads is not given: the cores this process may use, at most 8.
int DefaultThreads() noexcept;

// One thread per engine, running a batch of tasks while the caller goes on (reading the next
// batch). Each task i runs on one engine alone, so a block's spectrum does not depend on which
// thread computed it; whatever combines the results in task order gets the same bits for any
// number of engines.
class BlockPool {
public:
    using Task = std::function<void(Engine& engine, std::size_t i)>;

    // The engines must outlive the pool.
    explicit BlockPool(const std::vector<Engine*>& engines);
    ~BlockPool();  // waits for a batch still running
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Starts task(engine, i) for i < count: engine e takes the contiguous share count * e / E ..
    // count * (e + 1) / E. The previous batch must have been waited for.
    void Start(Task task, std::size_t count);
    // Waits for the batch started last, and rethrows the first error one of its tasks threw.
    void Wait();

private:
    void Work(std::size_t engine);
    void Stop() noexcept;  // waits, then ends and joins the threads

    std::vector<Engine*> engines_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    Task task_;                               // guarded by mutex_
    std::size_t count_ = 0;                   // guarded by mutex_
    unsigned long generation_ = 0;            // batches started so far; guarded by mutex_
    std::size_t running_ = 0;                 // threads still on the current batch; guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::vector<std::exception_ptr> errors_;  // one per engine; guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace Spectrum

#endif
