// A few threads for CPU-heavy work that must not hold up the backend's loop (password
// hashing takes tens of milliseconds and 64 MiB each time). Jobs capture plain values only;
// their results go back to the loop with EventLoop::post.
//
//   workers.submit([password] { auto hash = hash_password(password); loop.post([hash] { ... }); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::backend {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Queues a job; after stop() the job is dropped unrun.
    void submit(std::function<void()> job);
    /// Drops the queued jobs (on the calling thread) and waits for the running ones.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zv::backend
