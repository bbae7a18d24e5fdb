/*
 * Maps a buffer's whole pages with one inaccessible page on either side and places the bytes
 * against one of the two; the destructor releases the whole mapping.
 */
#include "host/guarded.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fxhost {

namespace {

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedRegion::GuardedRegion(size_t size, Placement placement) : size_(size) {
  const size_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 8192, and 16384 are mapped
  // with the guards.
  const size_t inner = (size + page - 1) / page * page;
  mapped_ = inner + 2 * page;
#if defined(_WIN32)
  base_ = VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base_ == nullptr) std::abort();
  DWORD old = 0;
  auto* bytes = static_cast<uint8_t*>(base_);
  if (!VirtualProtect(bytes, page, PAGE_NOACCESS, &old) ||
      !VirtualProtect(bytes + page + inner, page, PAGE_NOACCESS, &old))
    std::abort();
#else
  base_ = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) std::abort();
  auto* bytes = static_cast<uint8_t*>(base_);
  if (inner > 0 && mprotect(bytes + page, inner, PROT_READ | PROT_WRITE) != 0) std::abort();
#endif
  // In that example kEndAtGuard starts the data at offset 7288, so it ends at 12288, where the
  // last page begins. The data is then only as aligned as its size allows.
  data_ = bytes + page + (placement == kEndAtGuard ? inner - size : 0);
}

GuardedRegion::~GuardedRegion() {
#if defined(_WIN32)
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, mapped_);
#endif
}

}  // namespace fxhost
