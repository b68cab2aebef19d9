#include "block_pool.h"

#include <algorithm>
#include <utility>

namespace Spectrum {

int DefaultThreads() noexcept {
    const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
    return static_cast<int>(std::min(8u, std::max(1u, cores)));
}

BlockPool::BlockPool(Engine& own, std::vector<std::unique_ptr<Engine>> others) : others_(std::move(others)) {
    engines_.push_back(&own);
    for (const std::unique_ptr<Engine>& engine : others_) {
        engines_.push_back(engine.get());
    }
    errors_.resize(engines_.size());
    try {
        for (std::size_t e = 1; e < engines_.size(); ++e) {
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
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void BlockPool::ComputeShare(std::size_t engine, const Batch& batch) const {
    const std::size_t engines = engines_.size();
    const std::size_t first = batch.count * engine / engines, end = batch.count * (engine + 1) / engines;
    for (std::size_t i = first; i < end; ++i) {
        engines_[engine]->Compute(batch.blocks + i * batch.n, batch.spectra + i * batch.bins);
    }
}

void BlockPool::Work(std::size_t engine) {
    unsigned long seen = 0;
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            batch = batch_;
        }
        try {
            ComputeShare(engine, batch);
        } catch (...) {
            errors_[engine] = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        done_.notify_one();
    }
}

void BlockPool::Compute(const double* blocks, std::size_t n, double* spectra, std::size_t bins, std::size_t count) {
    const Batch batch{blocks, n, spectra, bins, count};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch_ = batch;
        running_ = threads_.size();
        ++generation_;
    }
    start_.notify_all();
    try {
        ComputeShare(0, batch);
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
    }
    std::exception_ptr first;
    for (std::exception_ptr& error : errors_) {
        if (error && !first) {
            first = error;
        }
        error = nullptr;
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace Spectrum
