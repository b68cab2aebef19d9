/*
 * Runs one job at a time on a fixed set of helper threads plus the calling thread. Run() publishes
 * the job under the mutex, and helpers recognise it by a changed generation number.
 */
#include "worker_pool.h"

namespace Quorvane::Detail {

WorkerPool::WorkerPool(std::size_t helpers) {
    threads_.reserve(helpers);
    try {
        for (std::size_t w = 1; w <= helpers; ++w) {
            threads_.emplace_back(&WorkerPool::Loop, this, w);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, and destroying a joinable std::thread
        // terminates the program.
        Stop();  // join the threads already started
        throw;
    }
}

WorkerPool::~WorkerPool() {
    Stop();
}

void WorkerPool::Stop() noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void WorkerPool::Loop(std::size_t worker) noexcept {
    unsigned long seen = 0;
    for (;;) {
        Job job = nullptr;
        void* context = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations ignores spurious wake-ups and stops a helper from running the
            // same job twice.
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            job = job_;
            context = context_;
        }
        job(context, worker);
        bool last = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            last = --running_ == 0;
        }
        if (last) {
            done_.notify_one();
        }
    }
}

void WorkerPool::Run(Job job, void* context) noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        running_ = threads_.size();
        ++generation_;
    }
    start_.notify_all();
    // The caller is worker 0, which is why helpers are numbered from 1.
    job(context, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting for every helper lets `context` live on the caller's stack; with no helpers it
    // returns at once.
    done_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace Quorvane::Detail
