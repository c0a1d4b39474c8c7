/*
 * Caller and worker share one job slot under a mutex. submit() fills it and sets busy_; run()
 * empties it and clears busy_ only once the job has returned. work_ wakes the worker, idle_
 * whoever waits for the job to end.
 */
#include "stream/background_job.h"

#include <system_error>

namespace tamrix {

BackgroundJob::~BackgroundJob() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !busy_; });
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void BackgroundJob::submit(std::function<void()> job) {
  if (!thread_.joinable() && !synchronous_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      synchronous_ = true;  // no thread to be had: only slower
    }
  }
  if (synchronous_) {
    job();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !busy_; });
    job_ = std::move(job);
    busy_ = true;
  }
  work_.notify_one();
}

void BackgroundJob::wait() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return !busy_; });
}

void BackgroundJob::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return busy_ || stopping_; });
    if (!busy_) return;
    std::function<void()> job = std::move(job_);
    // The job runs unlocked, so the caller can take the mutex meanwhile; busy_ stays true, which
    // keeps submit() from filling the slot early.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

}  // namespace tamrix
