// Memory between inaccessible pages, so that a plug-in that reads or writes
// a host buffer past its end or before its start faults at once instead of
// touching other memory silently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

class GuardedRegion {
 public:
  enum Placement {
    kEndAtGuard,    // the bytes end where the following inaccessible page starts
    kStartAtGuard,  // the bytes start where the preceding inaccessible page ends
  };
  // size may be 0: then data() points at the boundary between the two
  // inaccessible pages. Aborts if the memory cannot be had.
  GuardedRegion(size_t size, Placement placement);
  ~GuardedRegion();
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace fxhost
