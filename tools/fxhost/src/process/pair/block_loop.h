// Driving the plug-in over two inputs block by block: one instance per
// channel, configured through its properties, every sample it produces
// checked against fxhost's own result. Every export and slot is called
// through the checked door (host/calls.h); the first call that breaks the
// calling convention or the floating-point state ends the run (CallFaults).
// All instances are driven from the thread that makes the loop, as the
// trampoline's bookkeeping requires.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/call_faults.h"
#include "host/plugin_host.h"
#include "process/figures/level_timeline.h"
#include "process/figures/mismatch.h"
#include "process/figures/null_stats.h"
#include "process/files/audio_files.h"
#include "process/files/frame_source.h"
#include "process/pair/process_options.h"

namespace fxhost {

// Reports frames done of the total, after every block.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

// The bytes of buffers a block loop of this shape allocates.
uint64_t BlockBufferBytes(SampleType type, int channels, long block, int outputs);

// Fails with kExitUsage, before anything is allocated or written, when the
// buffers of a block loop of this shape do not fit in memory.
void CheckBlockFits(SampleType type, int channels, long block, int outputs);

// Fails with kExitUsage: memory ran out for the buffers of a block loop of
// this shape after all (the loop's own, or those its sources and outputs
// size at the first block).
[[noreturn]] void FailBlockBuffersOutOfMemory(SampleType type, int channels, long block,
                                              int outputs);

template <class T>
class BlockLoop {
 public:
  // Allocates the buffers (failing with kExitUsage when they do not fit) and
  // makes and configures one instance per channel (failing with kExitPlugin
  // if the plug-in does not take the settings or a call breaks a rule:
  // `faults` holds what the calls' checks found).
  // `outputs` is 1 (output 2) or 3 (outputs 2, 0 and 1).
  BlockLoop(const Library& library, const CallFaults& faults, SampleType type, int channels,
            long block, bool sum, int outputs);
  ~BlockLoop();

  // Runs `total` frames. outputs[0] receives output 2, outputs[1] and [2]
  // (if given) outputs 0 and 1. `timeline` may be null. Fails with
  // kExitPlugin right after a block whose call broke a rule.
  void Run(FrameSource<T>* in0, FrameSource<T>* in1, int64_t total,
           const std::vector<OutputFile*>& outputs, NullStats* stats, LevelTimeline* timeline,
           Mismatch* mismatch, const ProgressFn& progress);

  // Destroys the instances (UnLoadEffect), failing with kExitPlugin if that
  // broke a rule; after it the loop runs no more.
  void Unload();

  // Called by Run after every block with its n frames from frame `first` on,
  // interleaved: the inputs as the plug-in got them and its output 2.
  using BlockHook = std::function<void(const T* in0, const T* in1, const T* out2, int64_t n,
                                       int64_t first)>;
  void OnBlock(BlockHook hook) { hook_ = std::move(hook); }

 private:
  struct Lane;
  const Library& library_;
  const CallFaults& faults_;
  SampleType type_;
  int channels_;
  size_t block_;
  bool sum_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<T> interleavedIn_[2];
  std::vector<T> interleavedOut_[3];
  std::vector<T> a_, b_, out_[3];
  BlockHook hook_;
};

}  // namespace fxhost
