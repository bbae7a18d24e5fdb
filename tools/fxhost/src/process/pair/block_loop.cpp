/*
 * Feeds two inputs through a plug-in in blocks and compares its output samples with results
 * computed here. The constructor sizes the buffers and sets up one lane per channel; Run splits
 * the interleaved input into one-channel buffers, calls the lane's instance, compares, collects
 * figures and interleaves the results for the hook and the output files. The one-channel buffers
 * are shared by all lanes, so channels are processed in turn. Unload must come after Run, which
 * indexes the lanes that Unload clears. The fault record is consulted after calls into the
 * plug-in, before their results are used.
 */
#include "process/pair/block_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/cli.h"
#include "common/failure.h"
#include "host/calls.h"
#include "host/reference.h"
#include "process/files/file_ops.h"
#include "process/kernels/block_kernels.h"

namespace fxhost {

namespace {

template <class T>
std::string ValueText(T v) {
  char text[48];
  // The integer types instantiated below are no wider than int, so the cast in the other branch
  // loses nothing.
  if constexpr (std::is_floating_point_v<T>)
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  else
    std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  return text;
}

size_t ElementSize(SampleType type) {
  switch (type) {
    case SampleType::kU8: return 1;
    case SampleType::kS16: return 2;
    // 24-bit samples are processed in int32_t, so they take 4 bytes here, not 3.
    case SampleType::kS24:
    case SampleType::kS32:
    case SampleType::kF32: return 4;
    case SampleType::kF64: return 8;
  }
  return 8;
}

std::string Bytes(uint64_t bytes) {
  char text[32];
  // 180224 bytes print as "0.2 MiB"; from 2^30 bytes on the unit is GiB.
  if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  return text;
}

}  // namespace

// Widens to 64 bits before multiplying, so that a large --block is not cut short in the product.
// For 32-bit float, 2 channels, a block of 4096 and 1 output: 8192 * 4 * 3 + 4096 * 4 * 5 = 180224
// bytes. Must follow the buffers the constructor resizes.
uint64_t BlockBufferBytes(SampleType type, int channels, long block, int outputs) {
  const uint64_t element = ElementSize(type);
  const uint64_t frame = static_cast<uint64_t>(channels) * static_cast<uint64_t>(block);
  // Interleaved inputs and outputs, one channel's five pins, and the 16-bit
  // scratch of 8-bit files (each input and output has its own).
  uint64_t bytes = frame * element * static_cast<uint64_t>(2 + outputs) +
                   static_cast<uint64_t>(block) * element * 5;
  // At 2 channels, a block of 4096 and 1 output this adds 49152 bytes to 45056, more than doubling
  // the need.
  if (type == SampleType::kU8) bytes += frame * 2 * static_cast<uint64_t>(2 + outputs);
  return bytes;
}

void CheckBlockFits(SampleType type, int channels, long block, int outputs) {
  const uint64_t need = BlockBufferBytes(type, channels, block, outputs);
  const uint64_t limit = BufferMemoryLimit();
  // A limit of 0 turns the check off; a need equal to the limit still passes.
  if (limit != 0 && need > limit)
    Fail(kExitUsage, "--block " + std::to_string(block) + " with " + std::to_string(channels) +
                         " channels needs " + Bytes(need) +
                         " of buffers, more than fxhost may take here (" + Bytes(limit) +
                         "); use a smaller --block");
}

void FailBlockBuffersOutOfMemory(SampleType type, int channels, long block, int outputs) {
  Fail(kExitUsage, "out of memory for the block buffers: --block " + std::to_string(block) +
                       " with " + std::to_string(channels) + " channels needs " +
                       Bytes(BlockBufferBytes(type, channels, block, outputs)) +
                       "; use a smaller --block");
}

// One plug-in instance and the pin types it propagated.
template <class T>
struct BlockLoop<T>::Lane {
  // Declared before the instance, which is given its address: members are destroyed in reverse
  // order, so the state outlives the instance.
  InstanceState state;
  std::unique_ptr<Instance> instance;
  uint32_t flags[5] = {};
};

template <class T>
BlockLoop<T>::BlockLoop(const Library& library, const CallFaults& faults, SampleType type,
                        int channels, long block, bool sum, int outputs)
    : library_(library),
      faults_(faults),
      type_(type),
      channels_(channels),
      block_(static_cast<size_t>(block)),
      sum_(sum) {
  CheckBlockFits(type, channels, block, outputs);
  try {
    FailAllocationIfAsked("block");
    const size_t frameSamples = block_ * static_cast<size_t>(channels);
    for (auto& buffer : interleavedIn_) buffer.resize(frameSamples);
    // Only the first `outputs` buffers get a size, so Run must not be given more output files than
    // that.
    for (int k = 0; k < outputs; ++k) interleavedOut_[k].resize(frameSamples);
    a_.resize(block_);
    b_.resize(block_);
    for (auto& o : out_) o.resize(block_);
  } catch (const std::bad_alloc&) {
    FailBlockBuffersOutOfMemory(type, channels, block, outputs);
  }

  const std::string& path = library.path();
  const uint32_t sampleFlags = FormatOf(type).pinFlags;
  for (int c = 0; c < channels; ++c) {
    // On the heap, so that the state's address given to the instance stays the same when lanes_
    // grows.
    auto lane = std::make_unique<Lane>();
    lane->instance = std::make_unique<Instance>(library, &lane->state);
    // Comes before the null test, so a broken rule is reported as such even when no effect came
    // back.
    faults.Stop(path);
    QXEffect* effect = lane->instance->get();
    if (effect == nullptr) Fail(kExitPlugin, "plug-in " + path + ": LoadEffect returned null");
    Slots slots(effect);
    slots.RegisterProperties();
    faults.Stop(path);
    const RegisteredProperty* pinType = lane->state.FindProperty("Pin Type");
    const RegisteredProperty* addOutput = lane->state.FindProperty("Add Output");
    if (pinType == nullptr || addOutput == nullptr)
      Fail(kExitPlugin,
           "plug-in " + path + " does not register the \"Pin Type\" and \"Add Output\" properties");
    const int32_t pinTypeId = pinType->id;
    const int32_t addOutputId = addOutput->id;

    PinTypeRecord record = MakePinType(sampleFlags);
    SetPropertyValue(effect, &lane->state, pinTypeId, &record, sizeof record);
    faults.Stop(path);
    // Pins 0 and 1 are the inputs, 2 to 4 the outputs 0 to 2: pin 3 reads outputPin[1]. The flags
    // kept here go into every PinBuffer in Run.
    for (int pin = 0; pin < 5; ++pin) {
      const PinTypeRecord& got =
          pin < 2 ? lane->state.inputPin[pin] : lane->state.outputPin[pin - 2];
      lane->flags[pin] = got.flags & kSampleTypeMask;
      if (lane->flags[pin] != sampleFlags)
        Fail(kExitPlugin, "plug-in " + path + " did not apply the pin type " +
                              SampleTypeName(sampleFlags) + " to all five pins");
    }
    uint8_t mode = sum ? 1 : 0;
    SetPropertyValue(effect, &lane->state, addOutputId, &mode, sizeof mode);
    faults.Stop(path);
    // Neither 0 nor 1, so a GetProperty that leaves the byte untouched fails the comparison below.
    uint8_t readBack = 0xAA;
    slots.GetProperty(addOutputId, &readBack);
    faults.Stop(path);
    if (readBack != mode)
      Fail(kExitPlugin,
           "plug-in " + path + " did not take \"Add Output\" = " + std::to_string(mode));
    lanes_.push_back(std::move(lane));
  }
}

// Defined here because Lane is incomplete in the header, and destroying lanes_ needs the whole
// type.
template <class T>
BlockLoop<T>::~BlockLoop() = default;

template <class T>
void BlockLoop<T>::Run(FrameSource<T>* in0, FrameSource<T>* in1, int64_t total,
                       const std::vector<OutputFile*>& outputs, NullStats* stats,
                       LevelTimeline* timeline, Mismatch* mismatch, const ProgressFn& progress) {
  const size_t channels = static_cast<size_t>(channels_);
  FrameSource<T>* sources[2] = {in0, in1};
  // outputs[0] is output 2; outputs[1] and [2], if present, outputs 0 and 1.
  const int outputPin[3] = {2, 0, 1};
  const TypeKernels<T>& kernels = KernelsFor<T>(Kernels());

  for (int64_t done = 0; done < total;) {
    // The last block may be short: 10000 frames in blocks of 4096 run as 4096, 4096 and 1808. A
    // total of 0 runs no block and reports no progress.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(block_), total - done);
    const size_t count = static_cast<size_t>(n);
    // IN0 must be read before IN1: ClipWatch stores IN0's block and compares the two when IN1's
    // arrives.
    for (int k = 0; k < 2; ++k) sources[k]->Read(interleavedIn_[k].data(), n);

    for (size_t c = 0; c < channels; ++c) {
      Lane& lane = *lanes_[c];
      kernels.gather(interleavedIn_[0].data(), channels, c, a_.data(), count);
      kernels.gather(interleavedIn_[1].data(), channels, c, b_.data(), count);
      // Wipes the previous channel's results, so that samples the plug-in leaves unwritten do not
      // pass for fresh ones.
      for (auto& o : out_) std::memset(o.data(), 0xCD, o.size() * sizeof(T));
      const int32_t pinCount = static_cast<int32_t>(n);
      PinBuffer pins[5] = {{a_.data(), lane.flags[0], 0, pinCount},
                           {b_.data(), lane.flags[1], 0, pinCount},
                           {out_[0].data(), lane.flags[2], 0, pinCount},
                           {out_[1].data(), lane.flags[3], 0, pinCount},
                           {out_[2].data(), lane.flags[4], 0, pinCount}};
      PinBuffer* ins[2] = {&pins[0], &pins[1]};
      PinBuffer* outs[3] = {&pins[2], &pins[3], &pins[4]};
      Slots(lane.instance->get()).Process(ins, outs, 0);
      faults_.Stop(library_.path());

      // Element by element only in a block where something differs.
      const bool same = kernels.allSame(a_.data(), b_.data(), out_[0].data(), out_[1].data(),
                                        out_[2].data(), count, sum_);
      for (size_t i = 0; i < count && !same; ++i) {
        // Outputs 0 and 1 must repeat the inputs; output 2 is their difference or sum.
        const T expected[3] = {a_[i], b_[i], Mixed(a_[i], b_[i], sum_)};
        for (int pin = 0; pin < 3; ++pin) {
          if (SameResult(out_[pin][i], expected[pin])) continue;
          // Every mismatch is counted, but only the first met is described. Channels are the outer
          // loop within a block, so channel 0 at frame 900 is described ahead of channel 1 at
          // frame 10.
          if (mismatch->count++ == 0) {
            mismatch->frame = done + static_cast<int64_t>(i);
            mismatch->channel = static_cast<int>(c);
            mismatch->output = pin;
            mismatch->got = ValueText(out_[pin][i]);
            mismatch->expected = ValueText(expected[pin]);
          }
        }
      }
      stats->Add(static_cast<int>(c), a_.data(), b_.data(), out_[2].data(), n, done);
      if (timeline != nullptr)
        timeline->Add(static_cast<int>(c), a_.data(), b_.data(), out_[2].data(), n, done);
      for (size_t k = 0; k < outputs.size(); ++k) {
        kernels.scatter(out_[outputPin[k]].data(), channels, c, interleavedOut_[k].data(), count);
      }
    }

    // Runs once all channels are interleaved. The next block overwrites these buffers, so a hook
    // that needs them later must copy them, as BlockWorkers::Push does.
    if (hook_)
      hook_(interleavedIn_[0].data(), interleavedIn_[1].data(), interleavedOut_[0].data(), n, done);
    for (size_t k = 0; k < outputs.size(); ++k)
      outputs[k]->Write(interleavedOut_[k].data(), n, type_);
    done += n;
    if (progress) progress(done, total);
  }
}

template <class T>
void BlockLoop<T>::Unload() {
  // In order, as they were made; each UnLoadEffect checked.
  for (auto& lane : lanes_) lane->instance.reset();
  // The states go only after every instance is gone. Checking for faults last means that a failure
  // here leaves no lane behind for the destructor.
  lanes_.clear();
  faults_.Stop(library_.path());
}

// The member definitions live in this file, so each sample type used elsewhere needs its line
// here. int32_t serves both 24-bit and 32-bit PCM.
template class BlockLoop<uint8_t>;
template class BlockLoop<int16_t>;
template class BlockLoop<int32_t>;
template class BlockLoop<float>;
template class BlockLoop<double>;

}  // namespace fxhost
