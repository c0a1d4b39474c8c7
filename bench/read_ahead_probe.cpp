// Whether a read-ahead thread would pay for the scans on this machine: times
// a bare read of a stream in 1 MiB chunks, the same read with the scans'
// search over every chunk in turn, and the search fed by one reader thread
// through two chunk buffers, first where the scheduler puts the threads,
// then with the two threads pinned to each pair of CPUs (the first one
// scanning). Medians of the rounds, in milliseconds.
//
// Usage: tamrix_read_ahead_probe STREAM [ROUNDS]   (STREAM in the page cache)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/aligned_buffer.h"
#include "stream/buffer_sizes.h"
#include "stream/start_code_search.h"

namespace {

using tamrix::kChunkSize;

// The search the scans run, over one chunk: the number of codes it stops at.
size_t search_chunk(const uint8_t* data, size_t n) {
  size_t stops = 0;
  uint32_t state = ~uint32_t{0};
  for (size_t at = 0; at < n;) {
    at += tamrix::find_prefix_end_as_walk_past_slices(data + at, n - at, state);
    ++stops;
  }
  return stops;
}

void pin_to(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Reads the whole file, searching each chunk when `search`: the codes found.
size_t in_turn(int fd, bool search) {
  tamrix::AlignedBuffer buffer(kChunkSize);
  size_t stops = 0;
  for (ssize_t got; (got = read(fd, buffer.get(), kChunkSize)) > 0;) {
    if (search) stops += search_chunk(buffer.get(), static_cast<size_t>(got));
  }
  return stops;
}

// The search on this thread (pinned to `scan_cpu`), fed by a reader thread
// (pinned to `read_cpu`) through two buffers; -1 leaves a thread unpinned.
size_t with_reader_thread(int fd, int scan_cpu, int read_cpu) {
  constexpr size_t kSlots = 2;
  tamrix::AlignedBuffer first(kChunkSize), second(kChunkSize);
  uint8_t* const buffers[kSlots] = {first.get(), second.get()};
  ssize_t sizes[kSlots] = {};
  std::mutex mutex;
  std::condition_variable changed;
  size_t filled = 0, used = 0;
  std::thread reader([&] {
    pin_to(read_cpu);
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return filled - used < kSlots; });
      }
      const size_t slot = filled % kSlots;
      const ssize_t got = read(fd, buffers[slot], kChunkSize);
      {
        std::lock_guard lock(mutex);
        sizes[slot] = got;
        ++filled;
      }
      changed.notify_all();
      if (got <= 0) return;
    }
  });
  pin_to(scan_cpu);
  size_t stops = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return filled > used; });
    }
    const size_t slot = used % kSlots;
    if (sizes[slot] <= 0) break;
    stops += search_chunk(buffers[slot], static_cast<size_t>(sizes[slot]));
    {
      std::lock_guard lock(mutex);
      ++used;
    }
    changed.notify_all();
  }
  reader.join();
  // Unpin this thread again for the next case.
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  return stops;
}

double median_ms(const char* name, int rounds, const std::function<size_t(int)>& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
      std::perror(name);
      std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    volatile size_t stops = run(fd);
    (void)stops;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    close(fd);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STREAM [ROUNDS]\n", argv[0]);
    return 2;
  }
  const char* name = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const double bare = median_ms(name, rounds, [](int fd) { return in_turn(fd, false); });
  const double turn = median_ms(name, rounds, [](int fd) { return in_turn(fd, true); });
  const double free_threads =
      median_ms(name, rounds, [](int fd) { return with_reader_thread(fd, -1, -1); });
  std::printf("bare read %.0f ms; read and search in turn %.0f ms (%.2f); with a reader "
              "thread, unpinned, %.0f ms (%.2f)\n",
              bare, turn, turn / bare, free_threads, free_threads / bare);
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("pinned (scan CPU, read CPU): ms and ratio to the bare read\n");
  for (int scan = 0; scan < std::min(cpus, 2); ++scan) {
    for (int read_cpu = 0; read_cpu < cpus; ++read_cpu) {
      if (read_cpu == scan) continue;
      const double t = median_ms(name, rounds, [&](int fd) {
        return with_reader_thread(fd, scan, read_cpu);
      });
      std::printf("  %2d,%-2d %5.0f %.2f\n", scan, read_cpu, t, t / bare);
    }
  }
  return 0;
}
