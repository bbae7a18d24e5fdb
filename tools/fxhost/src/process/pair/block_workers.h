// Analyses of the blocks that run beside the block loop, each in a thread of
// its own: every block is copied once and handed to all of them in order,
// and at most a few blocks wait, so memory stays that of a few blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fxhost {

template <class T>
class BlockWorkers {
 public:
  // One analysis: n interleaved frames from frame `first` on of IN0, IN1 and
  // output 2.
  using Work = std::function<void(const T* in0, const T* in1, const T* out2, int64_t n,
                                  int64_t first)>;

  explicit BlockWorkers(std::vector<Work> works, size_t depth = 4) : depth_(depth) {
    for (auto& work : works) lanes_.push_back(std::make_unique<Lane>(std::move(work)));
    for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { Serve(l); });
  }
  ~BlockWorkers() { Stop(); }
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  // Hands a block of `samples` samples per signal to every analysis; waits
  // while one of them is `depth` blocks behind.
  void Push(const T* in0, const T* in1, const T* out2, size_t samples, int64_t n, int64_t first) {
    auto block = std::make_shared<Block>();
    for (int s = 0; s < 3; ++s) {
      const T* from = s == 0 ? in0 : s == 1 ? in1 : out2;
      block->signals[s].assign(from, from + samples);
    }
    block->n = n;
    block->first = first;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      for (auto& lane : lanes_)
        if (lane->queue.size() >= depth_ && !lane->failure) return false;
      return true;
    });
    for (auto& lane : lanes_) lane->queue.push_back(block);
    changed_.notify_all();
  }

  // Waits until every analysis has taken every block; rethrows the first
  // failure of one.
  void Finish() {
    Stop();
    for (auto& lane : lanes_)
      if (lane->failure) std::rethrow_exception(lane->failure);
  }

 private:
  struct Block {
    std::vector<T> signals[3];
    int64_t n = 0, first = 0;
  };
  struct Lane {
    explicit Lane(Work w) : work(std::move(w)) {}
    Work work;
    std::deque<std::shared_ptr<const Block>> queue;
    std::exception_ptr failure;
    std::thread thread;
  };

  void Serve(Lane* lane) {
    for (;;) {
      std::shared_ptr<const Block> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !lane->queue.empty() || done_; });
        if (lane->queue.empty()) return;
        block = lane->queue.front();
      }
      std::exception_ptr failure;
      if (!lane->failure) {  // written by this thread only
        try {
          lane->work(block->signals[0].data(), block->signals[1].data(), block->signals[2].data(),
                     block->n, block->first);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure) lane->failure = failure;
      lane->queue.pop_front();
      changed_.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    for (auto& lane : lanes_)
      if (lane->thread.joinable()) lane->thread.join();
  }

  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace fxhost
