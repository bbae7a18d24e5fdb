// The little of the C++ runtime that the DLL uses, on the C runtime's heap.
//
// The DLL links no C++ standard library: its exception runtime allocates a
// pool when the library loads and never frees it, so a host that loads and
// unloads the plug-in would lose memory with every cycle. The DLL's code is
// built without exceptions and RTTI and allocates in one place only
// (LoadEffect's nothrow new-expression, released by slot 0's delete).
#include <cstdlib>
#include <new>

namespace std {
// The tag object of the nothrow new-expression; the standard library would
// otherwise define it.
const nothrow_t nothrow{};
}  // namespace std

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
