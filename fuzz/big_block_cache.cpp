// Keeps big heap blocks from run to run. Under AddressSanitizer every block
// beyond its small-block classes comes fresh from the system and goes back on
// free, pages and shadow, so a run that takes a few mebibytes (a stream put
// behind a full-size chunk, the demultiplexer's buffer) spends most of its
// time in the kernel (the command-line target makes a whole run context, with
// the reader's mebibyte chunk, every run). The targets are linked with operator new and delete
// wrapped (fuzz/CMakeLists.txt): a big block is rounded up to a power of two
// and taken from, and given back to, a few kept per size. A kept block is
// poisoned while free and only the bytes asked for are unpoisoned, so an
// overflow or a use after free within a run is still caught; only a use of a
// block freed in an earlier run that has since been handed out again is not.
#include <sanitizer/asan_interface.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void __real__ZdlPv(void* block);
void __real__ZdaPv(void* block);
void __real__ZdlPvm(void* block, size_t size);
void __real__ZdaPvm(void* block, size_t size);
void* __real__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment);
void __real__ZdlPvSt11align_val_t(void* block, std::align_val_t alignment);
void __real__ZdlPvmSt11align_val_t(void* block, size_t size, std::align_val_t alignment);
}

namespace {

// AddressSanitizer's small-block classes end at 128 KiB.
constexpr int kSmallestLog = 17;
constexpr int kLargestLog = 26;  // 64 MiB; bigger blocks are not kept
constexpr int kKeptPerSize = 8;

// The passes may run a thread beside the fuzzer's.
std::atomic_flag busy = ATOMIC_FLAG_INIT;

struct Hold {
  Hold() {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Hold() { busy.clear(std::memory_order_release); }
};

struct Kept {
  void* block = nullptr;
  bool in_use = false;
};

// One set for new, one for new[] and one for aligned new, so that each block
// is freed the way it was taken.
struct Pool {
  // The addresses the kept blocks span. Every delete asks whether its block
  // is a kept one; most are small blocks from elsewhere, which these bounds
  // turn away without a lock or a search.
  std::atomic<uintptr_t> lowest{UINTPTR_MAX};
  std::atomic<uintptr_t> highest{0};
  std::array<std::array<Kept, kKeptPerSize>, kLargestLog + 1> sizes{};

  void* take(size_t size, void* (*real_new)(size_t)) {
    if (size <= (size_t{1} << (kSmallestLog - 1))) return real_new(size);
    Hold hold;
    int log = kSmallestLog;
    while (log <= kLargestLog && (size_t{1} << log) < size) ++log;
    if (log > kLargestLog) return real_new(size);
    for (Kept& kept : sizes[log]) {
      if (kept.in_use) continue;
      if (kept.block == nullptr) {
        kept.block = real_new(size_t{1} << log);
        const uintptr_t at = reinterpret_cast<uintptr_t>(kept.block);
        if (at < lowest.load(std::memory_order_relaxed)) lowest.store(at);
        if (at > highest.load(std::memory_order_relaxed)) highest.store(at);
      }
      kept.in_use = true;
      ASAN_POISON_MEMORY_REGION(kept.block, size_t{1} << log);
      ASAN_UNPOISON_MEMORY_REGION(kept.block, size);
      return kept.block;
    }
    return real_new(size);
  }

  // False when `block` is not a kept one.
  bool give_back(void* block) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (at < lowest.load(std::memory_order_relaxed) ||
        at > highest.load(std::memory_order_relaxed)) {
      return false;
    }
    Hold hold;
    for (int log = kSmallestLog; log <= kLargestLog; ++log) {
      for (Kept& kept : sizes[log]) {
        if (kept.block != block || !kept.in_use) continue;
        kept.in_use = false;
        ASAN_POISON_MEMORY_REGION(block, size_t{1} << log);
        return true;
      }
    }
    return false;
  }
};

// Aligned blocks are kept on page boundaries, which serve every alignment up
// to a page (the reader's and the writer's buffers).
constexpr size_t kKeptAlignment = 4096;

void* real_aligned_new(size_t size) {
  return __real__ZnwmSt11align_val_t(size, std::align_val_t{kKeptAlignment});
}

Pool single_pool, array_pool, aligned_pool;

}  // namespace

extern "C" {

void* __wrap__Znwm(size_t size) { return single_pool.take(size, __real__Znwm); }
void* __wrap__Znam(size_t size) { return array_pool.take(size, __real__Znam); }

void __wrap__ZdlPv(void* block) {
  if (!single_pool.give_back(block)) __real__ZdlPv(block);
}
void __wrap__ZdaPv(void* block) {
  if (!array_pool.give_back(block)) __real__ZdaPv(block);
}
// A kept block's size is its size class, not the size asked for: the real
// sized delete must not see it.
void __wrap__ZdlPvm(void* block, size_t size) {
  if (!single_pool.give_back(block)) __real__ZdlPvm(block, size);
}
void __wrap__ZdaPvm(void* block, size_t size) {
  if (!array_pool.give_back(block)) __real__ZdaPvm(block, size);
}

void* __wrap__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment) {
  if (static_cast<size_t>(alignment) > kKeptAlignment) {
    return __real__ZnwmSt11align_val_t(size, alignment);
  }
  return aligned_pool.take(size, real_aligned_new);
}
void __wrap__ZdlPvSt11align_val_t(void* block, std::align_val_t alignment) {
  if (!aligned_pool.give_back(block)) __real__ZdlPvSt11align_val_t(block, alignment);
}
void __wrap__ZdlPvmSt11align_val_t(void* block, size_t size, std::align_val_t alignment) {
  if (!aligned_pool.give_back(block)) __real__ZdlPvmSt11align_val_t(block, size, alignment);
}

}  // extern "C"
