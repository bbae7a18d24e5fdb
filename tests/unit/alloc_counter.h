// Counts the test program's heap allocations and can make the next one fail.
// The replacement operators in alloc_counter.cpp route every form of new and
// delete through malloc and free.
#pragma once

#include <atomic>
#include <cstddef>

struct AllocCounter {
  static std::atomic<long> news;     // successful operator new calls
  static std::atomic<long> deletes;  // operator delete calls with a non-null pointer
  static std::atomic<bool> failNext; // the next operator new fails
  static std::atomic<void*> watched;  // set to null when this block is deleted
};

// Counts allocations made while it is alive.
class AllocationScope {
 public:
  AllocationScope() : news0_(AllocCounter::news), deletes0_(AllocCounter::deletes) {}
  long News() const { return AllocCounter::news - news0_; }
  long Deletes() const { return AllocCounter::deletes - deletes0_; }

 private:
  long news0_, deletes0_;
};
