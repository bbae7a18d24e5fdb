// The null test's figures of NullStats against an oracle written plainly
// from their definitions over whole signals: where the largest difference
// is, the first frame above each channel's threshold, and the stretches above
// them over all channels, merged when closer than the gap. NullStats is fed
// block by block, in any block size and channel order, as the block loop
// (and a later vector version that rescans only the blocks that differ)
// feeds it; the figures must not depend on either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "process/figures/null_stats.h"

namespace {

using fxhost::NullStats;
using fxhost::SampleType;
using fxhost::Stretch;

struct Oracle {
  double largest = 0;
  int64_t largestFrame = -1;
  int largestChannel = 0;
  int64_t firstAbove = -1;
  int firstAboveChannel = 0;
  int64_t samplesAbove = 0;
  std::vector<Stretch> stretches;
};

// x and y: channels x frames. A frame is above when any channel's |x - y|
// is above that channel's threshold; runs of such frames with fewer than
// `gap` frames between one's last and the next one's first are one stretch.
Oracle Expected(const std::vector<std::vector<float>>& x, const std::vector<std::vector<float>>& y,
                const std::vector<double>& thresholds, int64_t gap) {
  Oracle o;
  const int64_t frames = static_cast<int64_t>(x[0].size());
  for (int64_t n = 0; n < frames; ++n) {
    double frameLargest = -1;
    int frameChannel = 0;
    for (size_t c = 0; c < x.size(); ++c) {
      const double d = std::fabs(double(x[c][n]) - double(y[c][n]));
      if (d > o.largest) {
        o.largest = d;
        o.largestFrame = n;
        o.largestChannel = static_cast<int>(c);
      }
      if (!(d > thresholds[c])) continue;
      ++o.samplesAbove;
      if (o.firstAbove < 0) {
        o.firstAbove = n;
        o.firstAboveChannel = static_cast<int>(c);
      }
      if (d > frameLargest) {
        frameLargest = d;
        frameChannel = static_cast<int>(c);
      }
    }
    if (frameLargest < 0) continue;
    if (!o.stretches.empty() && n - o.stretches.back().last < gap) {
      Stretch& s = o.stretches.back();
      s.last = n;
      if (frameLargest > s.largest) {
        s.largest = frameLargest;
        s.channel = frameChannel;
      }
    } else {
      o.stretches.push_back(Stretch{n, n, frameLargest, frameChannel});
    }
  }
  return o;
}

TEST(NullStatsPositions, AgreeWithTheOracleWhateverTheBlocks) {
  const int channels = 3;
  const int64_t frames = 100000;
  const int64_t gap = 480;
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames)), y = x;
  for (int c = 0; c < channels; ++c)
    for (int64_t n = 0; n < frames; ++n) x[c][n] = y[c][n] = 0.25f * std::sin(0.01f * n + c);
  // Differences: lone samples, runs, runs just inside and just outside the
  // gap of each other, on different channels, one frame on two channels,
  // and 150 lone samples 500 frames apart at the end (more than are listed).
  auto put = [&](int c, int64_t n, float d) { y[c][n] = x[c][n] + d; };
  put(0, 10, 0.5f);      // the largest, first
  put(2, 10, 0.5f);      // as large, a later channel: not the largest
  put(1, 500, 0.01f);    // 490 frames on: a stretch of its own
  put(2, 979, 0.02f);    // 479 frames on: merged with it
  for (int64_t n = 3000; n < 3010; ++n) put(0, n, 0.005f);
  put(1, 3003, 0.1f);    // inside that run, on another channel
  put(0, 4000, 0.005f);
  put(1, 4480, 0.005f);   // 480 frames on, the gap itself: apart
  put(2, 5000, 0.0001f);  // below every threshold: differs, not above
  for (int k = 0; k < 150; ++k) put(k % channels, 5480 + 500 * k, 0.004f);
  const std::vector<double> thresholds = {0.001, 0.001, 0.003};
  const Oracle want = Expected(x, y, thresholds, gap);
  ASSERT_GT(want.stretches.size(), fxhost::kMaxStretches) << "the fixture lists them all";

  for (int64_t block : {int64_t{1}, int64_t{7}, int64_t{480}, int64_t{4096}, frames}) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << (reversed ? ", channels reversed" : ""));
      NullStats stats(channels, SampleType::kF32, false);
      stats.SetThresholds(thresholds, gap);
      for (int64_t first = 0; first < frames; first += block) {
        const int64_t n = std::min(block, frames - first);
        for (int k = 0; k < channels; ++k) {
          const int c = reversed ? channels - 1 - k : k;
          stats.Add(c, x[c].data() + first, y[c].data() + first, x[c].data() + first, n, first);
        }
      }
      stats.Finish();
      const fxhost::Verdict v = stats.Result();
      EXPECT_FALSE(v.identical);
      EXPECT_EQ(v.frame, 10);
      EXPECT_EQ(v.channel, 0);
      EXPECT_EQ(v.largest, want.largest);
      EXPECT_EQ(v.largestFrame, want.largestFrame);
      EXPECT_EQ(v.largestChannel, want.largestChannel);
      EXPECT_TRUE(v.above);
      EXPECT_EQ(v.aboveFrame, want.firstAbove);
      EXPECT_EQ(v.aboveChannel, want.firstAboveChannel);
      EXPECT_EQ(v.samplesAbove, want.samplesAbove);
      EXPECT_EQ(v.stretchCount, static_cast<int64_t>(want.stretches.size()));
      ASSERT_EQ(v.stretches.size(), fxhost::kMaxStretches);
      for (size_t k = 0; k < v.stretches.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v.stretches[k].first, want.stretches[k].first);
        EXPECT_EQ(v.stretches[k].last, want.stretches[k].last);
        EXPECT_EQ(v.stretches[k].largest, want.stretches[k].largest);
        EXPECT_EQ(v.stretches[k].channel, want.stretches[k].channel);
      }
    }
  }
}

// Frames are reported on IN0's timeline (a range's first frame added), and
// only those inside the restriction count; a clipped sample handed in before
// its block counts as a difference at its own frame, the earliest winning.
TEST(NullStatsPositions, OriginRestrictionAndClippedSamples) {
  std::vector<int16_t> a(100, 1000), b = a;
  b[5] = 900;   // outside the restriction
  b[60] = 990;  // the first inside
  b[70] = 0;    // the largest inside
  NullStats stats(1, SampleType::kS16, false);
  stats.SetOrigin(48000);
  stats.Restrict(20, 90);
  stats.SetThresholds({0.5 / 32768}, 480);
  stats.AddClipped(0, 0, 40, 0.25, true);  // before the block's own samples
  stats.AddClipped(0, 0, 95, 0.9, true);   // outside: not counted
  stats.Add(0, a.data(), b.data(), a.data(), 100, 0);
  stats.Finish();
  const fxhost::Verdict v = stats.Result();
  EXPECT_EQ(v.frame, 48040);
  EXPECT_EQ(v.largestFrame, 48040);
  EXPECT_EQ(v.largest, 0.25);
  EXPECT_EQ(v.clippedEqual, 1);
  EXPECT_EQ(v.clippedDifferent, 1);
  EXPECT_EQ(v.aboveFrame, 48040);
  EXPECT_EQ(v.samplesAbove, 3);
  ASSERT_EQ(v.stretchCount, 1);
  EXPECT_EQ(v.stretches[0].first, 48040);
  EXPECT_EQ(v.stretches[0].last, 48070);
}

// A clipped sample handed in before its block may set a position at a later
// frame of that block than one of the block's own differences, which must
// then still take it; each case would keep the clipped frame if the block
// were passed over for differing by less than the largest so far.
TEST(NullStatsPositions, ABlocksOwnDifferenceBeforeAClippedOneWins) {
  struct Case {
    const char* what;
    double floor;
    std::vector<std::pair<int64_t, int>> own;  // frame, IN1 - IN0 in LSB
    int64_t clippedFrame;
    double clipped;  // its difference
    int64_t frame, floorFrame, largestFrame;
  };
  const double lsb = 1.0 / 32768;
  const Case cases[] = {
      {"the first difference, below the floor", 200 * lsb, {{45, 100}}, 55, 0.9, 45, 55, 55},
      {"the first above the floor", 50 * lsb, {{5, 1}, {45, 100}}, 55, 0.9, 5, 45, 55},
      {"as large as the largest, earlier", 0, {{5, 1}, {45, 8192}}, 55, 0.25, 5, 5, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> a(100, 1000), b = a;
    for (const auto& [frame, lsbs] : c.own) b[static_cast<size_t>(frame)] = static_cast<int16_t>(1000 + lsbs);
    NullStats stats(1, SampleType::kS16, false);
    stats.SetFloor(c.floor);
    const int64_t block = 20;
    for (int64_t first = 0; first < 100; first += block) {
      if (c.clippedFrame >= first && c.clippedFrame < first + block)
        stats.AddClipped(0, first, c.clippedFrame, c.clipped, false);
      stats.Add(0, a.data() + first, b.data() + first, a.data() + first, block, first);
    }
    stats.Finish();
    const fxhost::Verdict v = stats.Result();
    EXPECT_EQ(v.frame, c.frame);
    EXPECT_TRUE(v.differsAboveFloor);
    EXPECT_EQ(v.floorFrame, c.floorFrame);
    EXPECT_EQ(v.largestFrame, c.largestFrame);
  }
}

}  // namespace
