// A host may call into the instance from inside LoadEffect's first query,
// before the query results are stored. The members it then reads must be
// defined: they read as zero (difference mode, host value 0), and memcheck
// finds no use of uninitialised memory. pattern_alloc.cpp fills fresh blocks
// so that an unset member shows without memcheck too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "effect/plugin.h"
#include "plugin/exports.h"
#include "slot_call.h"

namespace {

struct Seen {
  int32_t ioResult = -2;
  IoInfoRecord io{};
  uint8_t addOutput = 0x5A;
  double out2[3] = {};
};
Seen g_seen;

int32_t QX_CDECL CallsInDuringFirstQuery(QXEffect* fx, int32_t opcode, int32_t index, intptr_t) {
  if (opcode != kHostQueryValue) return 0;
  if (index == 0) {
    g_seen.ioResult = CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, 0, 1, &g_seen.io);
    CallSlot<int32_t, int32_t, void*>(fx, 11, kPropAddOutput, &g_seen.addOutput);
    double a[3] = {5.0, -1.0, 0.5}, b[3] = {2.0, 4.0, 0.5}, out0[3], out1[3];
    PinBuffer pins[5] = {{a, 0x02, 0, 3},
                         {b, 0x02, 0, 3},
                         {out0, 0x02, 0, 3},
                         {out1, 0x02, 0, 3},
                         {g_seen.out2, 0x02, 0, 3}};
    PinBuffer* in[2] = {&pins[0], &pins[1]};
    PinBuffer* out[3] = {&pins[2], &pins[3], &pins[4]};
    CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, in, out, 0);
  }
  return 77 + index;
}

TEST(Construction, MembersReadAsZeroBeforeTheQueryResultsAreStored) {
  QXEffect* fx = LoadEffect(&CallsInDuringFirstQuery, 0, nullptr);
  ASSERT_NE(nullptr, fx);
  EXPECT_EQ(1, g_seen.ioResult);
  EXPECT_EQ(0, g_seen.io.word3);
  EXPECT_EQ(0, g_seen.io.word4);
  EXPECT_EQ(0, g_seen.addOutput);
  EXPECT_EQ(3.0, g_seen.out2[0]) << "output 2 is the difference";
  EXPECT_EQ(-5.0, g_seen.out2[1]);
  EXPECT_EQ(0.0, g_seen.out2[2]);

  // Afterwards the query results are in place as usual.
  IoInfoRecord io{};
  CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, 0, 1, &io);
  EXPECT_EQ(77, io.word3);
  EXPECT_EQ(78, static_cast<PlugIn*>(fx)->hostValue1);
  EXPECT_EQ(1, UnLoadEffect(fx));
}

}  // namespace
