#include "worker_pool.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Quorvane::Detail {

namespace {

// How many fork() children deep this process is: a pool made at another depth belongs to an
// ancestor, whose threads this process does not have.
std::atomic<unsigned long> forkDepth{0};

unsigned long ForkDepth() noexcept {
#ifndef _WIN32
    static const int registered = pthread_atfork(nullptr, nullptr, [] { forkDepth.fetch_add(1); });
    if (registered != 0) {
        std::fputs("quorvane: pthread_atfork failed\n", stderr);
        std::abort();
    }
#endif
    return forkDepth.load(std::memory_order_relaxed);
}

// Registered while the library loads, when no other thread uses it yet: a child forked while
// another thread was registering would wait for that registration forever.
[[maybe_unused]] const unsigned long forkDepthAtLoad = ForkDepth();

}  // namespace

WorkerPool::WorkerPool(std::size_t helpers) : forks_(ForkDepth()) {
    threads_.reserve(helpers);
    try {
        for (std::size_t w = 1; w <= helpers; ++w) {
            threads_.emplace_back(&WorkerPool::Loop, this, w);
        }
    } catch (...) {
        Stop();  // join the threads already started
        throw;
    }
}

WorkerPool::~WorkerPool() {
    if (ForkDepth() != forks_) {
        // A fork() child: the threads are the parent's, not to be joined here.
        for (std::thread& thread : threads_) {
            thread.detach();
        }
        return;
    }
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
    if (ForkDepth() != forks_) {
        for (std::size_t worker = 0; worker <= threads_.size(); ++worker) {
            job(context, worker);
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        running_ = threads_.size();
        ++generation_;
    }
    start_.notify_all();
    job(context, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace Quorvane::Detail
