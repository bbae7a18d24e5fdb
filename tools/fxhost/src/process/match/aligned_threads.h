// IN1 aligned (aligned_input.h) in threads beside the block loop: each of a
// few workers opens IN1 for itself and filters every few stretches of it, in
// turn, a couple of stretches ahead of the block loop, which takes them in
// order. A frame's value does not depend on where a stretch starts, so the
// result is the one thread's, bit for bit. Memory: two stretches per worker.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "process/files/audio_files.h"
#include "process/files/frame_source.h"
#include "process/match/aligned_input.h"

namespace fxhost {

// The threads one pair's --match may filter IN1 in: FXHOST_THREADS if set (a
// folder run gives each of its jobs its share of the processors), else the
// processors, at most 8.
int AlignmentThreads();

template <class T>
class ThreadedAlignedSource : public FrameSource<T> {
 public:
  // Frames of a stretch: a whole number of the filter's blocks.
  static constexpr int64_t kStretch = 4 * 4096;
  static constexpr size_t kAhead = 2;  // stretches a worker may have ready

  // `file` names IN1, which each worker opens again; the source gives IN0
  // frames `begin` to `begin + total`, then silence. Fails with kExitUsage
  // when memory runs out for the workers (blocks of up to `block` frames
  // named in the message).
  ThreadedAlignedSource(const InputFile& file, const Alignment& alignment, int64_t begin,
                        int64_t total, int threads, long block)
      : file_(file), block_(block), channels_(static_cast<size_t>(file.info().channels)),
        begin_(begin), total_(total) {
    try {
      FailAllocationIfAsked("resampler");
      for (int w = 0; w < threads; ++w) workers_.push_back(std::make_unique<Worker>());
    } catch (const std::bad_alloc&) {
      FailAligningOutOfMemory(file_, true, block_);
    }
    const std::string path = file.path();
    for (size_t w = 0; w < workers_.size(); ++w)
      workers_[w]->thread = std::thread([this, w, path, alignment] { Serve(w, path, alignment); });
  }
  ~ThreadedAlignedSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    for (auto& worker : workers_) worker->thread.join();
  }

  void Read(T* interleaved, int64_t frames) override {
    int64_t done = 0;
    while (done < frames) {
      if (used_ == current_.size()) {
        try {
          Next();
        } catch (const std::bad_alloc&) {
          FailAligningOutOfMemory(file_, true, block_);
        }
      }
      const size_t n = std::min(current_.size() - used_, static_cast<size_t>(frames - done) * channels_);
      std::memcpy(interleaved + static_cast<size_t>(done) * channels_, current_.data() + used_,
                  n * sizeof(T));
      used_ += n;
      done += static_cast<int64_t>(n / channels_);
    }
  }

 private:
  struct Worker {
    std::deque<std::vector<T>> ready;
    std::exception_ptr failure;
    std::thread thread;
  };

  // Worker w filters stretches w, w + workers, ... in order.
  void Serve(size_t w, const std::string& path, const Alignment& alignment) {
    Worker& worker = *workers_[w];
    try {
      InputFile file(path);
      AlignedInput input(&file, alignment);
      for (int64_t s = static_cast<int64_t>(w);; s += static_cast<int64_t>(workers_.size())) {
        const int64_t start = s * kStretch;
        if (start >= total_) break;
        const int64_t frames = std::min(kStretch, total_ - start);
        std::vector<T> stretch(static_cast<size_t>(frames) * channels_);
        input.Start(begin_ + start);
        input.Read(stretch.data(), frames);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || worker.ready.size() < kAhead; });
        if (stop_) return;
        worker.ready.push_back(std::move(stretch));
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      worker.failure = std::current_exception();
      changed_.notify_all();
    }
  }

  // The next stretch in order, from its worker; rethrows its failure.
  void Next() {
    used_ = 0;
    if (next_ * kStretch >= total_) {  // past the pair's frames: silence
      current_.assign(static_cast<size_t>(kStretch) * channels_, T(0));
      return;
    }
    Worker& worker = *workers_[static_cast<size_t>(next_ % static_cast<int64_t>(workers_.size()))];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !worker.ready.empty() || worker.failure; });
    if (worker.ready.empty()) std::rethrow_exception(worker.failure);
    current_ = std::move(worker.ready.front());
    worker.ready.pop_front();
    changed_.notify_all();
    ++next_;
  }

  const InputFile& file_;
  long block_;
  size_t channels_;
  int64_t begin_;
  int64_t total_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<T> current_;
  size_t used_ = 0;
  int64_t next_ = 0;  // the stretch after current_
};

}  // namespace fxhost
