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
      : _run(std::move(run)), _max_threads(max_threads), _kept_threads(kept_threads), _linger(linger) {}

  // Runs every job still queued, then ends and joins the workers.
  ~WorkerPool() {
    std::unique_lock lock(_mutex);
    _stopping = true;
    _work_cv.notify_all();
    _exit_cv.wait(lock, [this] { return _threads.empty(); });
    std::vector<std::thread> ended = std::move(_ended);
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
      std::lock_guard lock(_mutex);
      _queue.push_back(std::move(job));
      if (_queue.size() > _idle && _threads.size() < _max_threads) started = start_thread();
      _work_cv.notify_one();
      ended.swap(_ended);
    }
    for (std::thread& t : ended) t.join();
    return started;
  }

 private:
  using ThreadList = std::list<std::thread>;

  // Under _mutex.
  bool start_thread() {
    const auto self = _threads.emplace(_threads.end());
    try {
      *self = std::thread([this, self] { work(self); });
      return true;
    } catch (const std::system_error&) {
      _threads.erase(self);
      return false;
    }
  }

  void work(typename ThreadList::iterator self) {
    std::unique_lock lock(_mutex);
    for (;;) {
      ++_idle;
      const bool woken = _work_cv.wait_for(lock, _linger, [this] { return _stopping || !_queue.empty(); });
      --_idle;
      if (!_queue.empty()) {
        Job job = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        _run(job);
        lock.lock();
        continue;
      }
      if (_stopping || (!woken && _threads.size() > _kept_threads)) break;
    }
    // Joined by whoever next submits or by the destructor: a thread cannot
    // join itself.
    _ended.push_back(std::move(*self));
    _threads.erase(self);
    _exit_cv.notify_all();
  }

  const Run _run;
  const std::size_t _max_threads;
  const std::size_t _kept_threads;
  const std::chrono::milliseconds _linger;

  std::mutex _mutex;
  std::condition_variable _work_cv;
  std::condition_variable _exit_cv;
  std::deque<Job> _queue;
  ThreadList _threads;
  std::vector<std::thread> _ended;
  std::size_t _idle = 0;
  bool _stopping = false;
};

}  // namespace talvorn::devnode
