#pragma once
// Threads that run queued jobs, started as they are needed: a job waits only
// while every worker is busy and the pool has reached its cap. A job may
// block for long (a mine waits out the block time); it holds one worker, and
// the next job gets another. Workers idle for longer than the linger time end,
// down to a few kept for the next burst.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace talvorn::devnode {

template <typename Job>
class WorkerPool {
 public:
  using Run = std::function<void(Job&)>;

  // run must not throw. max_threads >= 1.
  WorkerPool(Run run, std::size_t max_threads, std::size_t kept_threads, std::chrono::milliseconds linger)
      : run_(std::move(run)), max_threads_(max_threads), kept_threads_(kept_threads), linger_(linger) {}

  // Runs every job still queued, then ends and joins the workers.
  ~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_cv_.notify_all();
    exit_cv_.wait(lock, [this] { return threads_.empty(); });
    std::vector<std::thread> ended = std::move(ended_);
    lock.unlock();
    for (std::thread& t : ended) t.join();
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job. Returns false when it needed a new worker and the system
  // refused one; the job then waits for a worker that is busy now (or, with
  // none at all, for a later submit that can start one).
  bool submit(Job job) {
    std::vector<std::thread> ended;
    bool started = true;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      if (queue_.size() > idle_ && threads_.size() < max_threads_) started = start_thread();
      work_cv_.notify_one();
      ended.swap(ended_);
    }
    for (std::thread& t : ended) t.join();
    return started;
  }

 private:
  using ThreadList = std::list<std::thread>;

  // Under mutex_.
  bool start_thread() {
    const auto self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { work(self); });
      return true;
    } catch (const std::system_error&) {
      threads_.erase(self);
      return false;
    }
  }

  void work(typename ThreadList::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = work_cv_.wait_for(lock, linger_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_(job);
        lock.lock();
        continue;
      }
      if (stopping_ || (!woken && threads_.size() > kept_threads_)) break;
    }
    // Joined by whoever next submits or by the destructor: a thread cannot
    // join itself.
    ended_.push_back(std::move(*self));
    threads_.erase(self);
    exit_cv_.notify_all();
  }

  const Run run_;
  const std::size_t max_threads_;
  const std::size_t kept_threads_;
  const std::chrono::milliseconds linger_;

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<Job> queue_;
  ThreadList threads_;
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace talvorn::devnode
