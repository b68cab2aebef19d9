/*
 * Runs batches of tasks on long-lived threads, each bound to one engine. Start() publishes a task
 * and a new generation number under the mutex; each worker wakes on the change, runs its share
 * unlocked, records any error and lowers running_. Wait() returns once running_ is zero, so calls
 * must alternate Start() and Wait().
 */
#include "block_pool.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace Spectrum {

int DefaultThreads() noexcept {
    // The cores this process may run on (taskset, cgroups' cpusets), else all the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());  // 0 when unknown
    return std::min(8, std::max(1, cores));
}

BlockPool::BlockPool(const std::vector<Engine*>& engines) : engines_(engines), errors_(engines.size()) {
    try {
        for (std::size_t e = 0; e < engines_.size(); ++e) {
            threads_.emplace_back(&BlockPool::Work, this, e);
        }
    } catch (...) {
        Stop();  // join the threads already started
        throw;
    }
}

BlockPool::~BlockPool() {
    Stop();
}

void BlockPool::Stop() noexcept {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting comes before stopping_ is set: a worker that has not yet woken for the current
        // batch would otherwise see stopping_ and return without running its share.
        done_.wait(lock, [&] { return running_ == 0; });
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void BlockPool::Work(std::size_t engine) {
    // Matches the initial generation_, so a thread that gets going only after the first Start()
    // still sees 1 != 0 and runs that batch.
    unsigned long seen = 0;
    for (;;) {
        Task task;
        std::size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            task = task_;
            count = count_;
        }
        std::exception_ptr error;
        try {
            const std::size_t engines = engines_.size();
            // Neighbouring shares meet without gap or overlap: 10 tasks on 4 engines give 0-1,
            // 2-4, 5-6 and 7-9. With fewer tasks than engines some shares are empty, but their
            // workers still report back.
            for (std::size_t i = count * engine / engines; i < count * (engine + 1) / engines; ++i) {
                task(*engines_[engine], i);
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            errors_[engine] = error;
            --running_;
        }
        done_.notify_all();
    }
}

void BlockPool::Start(Task task, std::size_t count) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        count_ = count;
        running_ = threads_.size();
        ++generation_;
    }
    start_.notify_all();
}

void BlockPool::Wait() {
    std::exception_ptr first;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
        // Shares ascend with the engine index and each stops at its first throw, so the error kept
        // is that of the lowest-numbered task that threw. Clearing the slots keeps it out of the
        // next batch.
        for (std::exception_ptr& error : errors_) {
            if (error && !first) {
                first = error;
            }
            error = nullptr;
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace Spectrum
