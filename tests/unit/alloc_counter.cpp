/*
 * Routes the global operators new and delete through two helpers over malloc and free. Allocate
 * keeps the count of successes and can fail one request on demand; Release counts the blocks given
 * back and clears the watched pointer.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

std::atomic<long> AllocCounter::news{0};
std::atomic<long> AllocCounter::deletes{0};
std::atomic<bool> AllocCounter::failNext{false};
std::atomic<void*> AllocCounter::watched{nullptr};

namespace {
void* Allocate(std::size_t size) {
  // The exchange takes the flag down as it reads it, so one request fails, uncounted, and the next
  // succeeds.
  if (AllocCounter::failNext.exchange(false)) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) ++AllocCounter::news;
  return p;
}
void Release(void* p) {
  if (!p) return;
  ++AllocCounter::deletes;
  // A failed compare-exchange overwrites its expected value, so a copy is passed and p still
  // reaches free.
  void* expected = p;
  AllocCounter::watched.compare_exchange_strong(expected, nullptr);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
