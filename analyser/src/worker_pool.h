// The threads an analyser computes the blocks of one push on.
#ifndef QUORVANE_ANALYSER_WORKER_POOL_H
#define QUORVANE_ANALYSER_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace Quorvane::Detail {

// `helpers` threads that wait for jobs. Run() hands one job to every helper and runs it on the
// calling thread too, each with its own worker number, and returns once all have finished. A job
// is a plain function and a context pointer, so handing it over allocates nothing.
//
// In a child of fork() the helpers do not exist: there Run() runs every worker's share on the
// calling thread, one after the other, and the destructor leaves the parent's threads alone.
class WorkerPool {
public:
    using Job = void (*)(void* context, std::size_t worker) noexcept;

    explicit WorkerPool(std::size_t helpers);  // starts them; throws std::system_error
    ~WorkerPool();                             // ends and joins them
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t Workers() const noexcept { return threads_.size() + 1; }

    // job(context, 0) here and job(context, w) on helper w = 1 .. helpers, all at once.
    void Run(Job job, void* context) noexcept;

private:
    void Loop(std::size_t worker) noexcept;
    void Stop() noexcept;

    std::mutex mutex_;
    std::condition_variable start_, done_;
    Job job_ = nullptr;             // guarded by mutex_
    void* context_ = nullptr;       // guarded by mutex_
    unsigned long generation_ = 0;  // jobs handed out so far; guarded by mutex_
    std::size_t running_ = 0;       // helpers still on the current job; guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::vector<std::thread> threads_;
    unsigned long forks_;  // ForkDepth() when the helpers started
};

}  // namespace Quorvane::Detail

#endif
