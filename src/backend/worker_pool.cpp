/*
 * Runs submitted jobs on a fixed set of threads that wait on one condition variable over a shared
 * deque; stop, which the destructor also calls, ends them and discards queued jobs.
 */
#include "backend/worker_pool.hpp"

namespace zv::backend {

WorkerPool::WorkerPool(std::size_t threads) {
    // A count of zero still starts one thread.
    for (std::size_t i = 0; i < (threads ? threads : 1); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void WorkerPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        // A second stop after the threads are joined returns at once.
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        dropped.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    dropped.clear();  // destroyed here, on the caller's thread
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock so other workers and submit are not held up.
        job();
    }
}

}  // namespace zv::backend
