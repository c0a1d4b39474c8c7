// Runs one job at a time on a thread of its own, so that a system call (the
// output file's write behind) overlaps the caller's work. submit() first
// waits for the job before it, so at most one is in flight; wait() waits for
// it. The thread starts with the first job; where no thread can be had, jobs
// run in the caller. Destruction waits for the job in flight.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tamrix {

class BackgroundJob {
 public:
  BackgroundJob() = default;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  ~BackgroundJob();

  void submit(std::function<void()> job);
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stopping_ = false;
  bool synchronous_ = false;
  std::thread thread_;
};

}  // namespace tamrix
