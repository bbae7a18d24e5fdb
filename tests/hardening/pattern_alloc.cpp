// Replaces operator new and delete so that every fresh block holds a pattern
// rather than whatever the allocator hands out (often zeros), so that a member
// left unset shows in a plain run. Under memcheck the block is marked
// undefined again, so that memcheck reports any use of it as well.
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#ifndef VALGRIND_MAKE_MEM_UNDEFINED
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#endif

namespace {
void* Allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) {
    std::memset(p, 0xA5, size);
    VALGRIND_MAKE_MEM_UNDEFINED(p, size);
  }
  return p;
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
