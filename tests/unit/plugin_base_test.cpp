// The exports, the instance lifetime and the base behaviour of every slot.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "alloc_counter.h"
#include "effect/plugin.h"
#include "fake_host.h"

namespace {

// Each field starts with a value the call must either replace or keep: the three -1 entries become
// 2, 3 and 1, while 111 and 222 have to survive. The name field is twelve bytes, so name[12] is
// the first guard byte behind it.
TEST(DefProps, WritesNameCodeAndPinCountsOnly) {
  char name[16];
  std::memset(name, 0x5A, sizeof name);
  int32_t code = -1;
  EffectDefaults defaults{-1, -1, 111, 222, -1};
  QXVELTDefProps(name, &code, &defaults);
  EXPECT_EQ(0, std::memcmp(name, "Diff\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(0x5A, name[12]) << "a thirteenth byte was written";
  EXPECT_EQ(75, code);
  EXPECT_EQ(2, defaults.inputPins);
  EXPECT_EQ(3, defaults.outputPins);
  EXPECT_EQ(111, defaults.word2);
  EXPECT_EQ(222, defaults.word3);
  EXPECT_EQ(1, defaults.word4);
}

TEST(DefProps, NullDefaultsWritesNameAndCode) {
  char name[12];
  std::memset(name, 0x5A, sizeof name);
  int32_t code = 0;
  QXVELTDefProps(name, &code, nullptr);
  EXPECT_EQ(0, std::memcmp(name, "Diff\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(75, code);
}

// The two queries get different answers, -480 for index 0 and 0x7fffffff for index 1, so swapped
// members would show. The log must hold both calls in that order, already carrying the pointer
// that LoadEffect returns later.
TEST(LoadEffect, QueriesBothHostValuesInOrderAndSetsMembers) {
  FakeHost host;
  host.answer = [](int32_t opcode, int32_t index) {
    return opcode == kHostQueryValue ? (index == 0 ? -480 : 0x7fffffff) : 0;
  };
  int context = 0;
  QXEffect* fx = LoadEffect(FakeHost::Callback, -17, &context);
  ASSERT_NE(nullptr, fx);
  const std::vector<HostCall> expected = {{fx, 11, 0, 1}, {fx, 11, 1, 1}};
  EXPECT_EQ(expected, host.calls);

  auto* plugin = static_cast<PlugIn*>(fx);
  EXPECT_EQ(-480, plugin->hostValue0);
  EXPECT_EQ(0x7fffffff, plugin->hostValue1);
  EXPECT_EQ(0, plugin->addOutput);
  EXPECT_EQ(&FakeHost::Callback, fx->hostCallback);
  EXPECT_EQ(-17, fx->hostTag);
  EXPECT_EQ(&context, fx->hostContext);
  EXPECT_EQ(0, fx->flagByte);
  EXPECT_EQ(0, fx->zeroWords[0]);
  EXPECT_EQ(0, fx->zeroWords[1]);
  EXPECT_EQ(2, fx->countWord);
  EXPECT_EQ(1, UnLoadEffect(fx));
}

// PlugIn's own operation table must be in place before the first query goes out. With the base
// table still active, slot 1 would leave name empty and slot 5 would return false.
TEST(LoadEffect, HostReachesPlugInOperationsFromInsideTheQuery) {
  FakeHost host;
  char name[12] = {};
  char pin[16] = {};
  bool named = false;
  host.hook = [&](QXEffect* fx, int32_t opcode, int32_t index, intptr_t) {
    if (opcode != kHostQueryValue || index != 0) return;
    CallSlot<void>(fx, 1, name);  // GetName: the base writes nothing
    named = CallSlot<bool>(fx, 5, int32_t{2}, int32_t{1}, pin);
  };
  QXEffect* fx = LoadEffect(FakeHost::Callback, 0, nullptr);
  ASSERT_NE(nullptr, fx);
  EXPECT_STREQ("Diff", name);
  EXPECT_TRUE(named);
  EXPECT_STREQ("Difference", pin);
  UnLoadEffect(fx);
}

TEST(LoadEffect, AllocationFailureGivesNullWithoutCallbacks) {
  FakeHost host;
  // Set immediately before the call, because whichever allocation comes next uses the flag up.
  AllocCounter::failNext = true;
  EXPECT_EQ(nullptr, LoadEffect(FakeHost::Callback, 0, nullptr));
  EXPECT_TRUE(host.calls.empty());
}

// Throws from the first query in one round and from the second in the other, since the object has
// to be freed at either point while the exception travels on to the caller.
TEST(LoadEffect, ExceptionFromEitherQueryReleasesTheObject) {
  for (int32_t throwing : {0, 1}) {
    FakeHost host;
    void* object = nullptr;
    host.hook = [&](QXEffect* fx, int32_t opcode, int32_t index, intptr_t) {
      object = fx;
      // Watching this one block is more exact than counting deletes: the host's call log and the
      // exception also use the heap. Release resets the pointer to null when the block is freed.
      AllocCounter::watched = fx;  // the instance's own block
      if (opcode == kHostQueryValue && index == throwing) throw std::runtime_error("host");
    };
    EXPECT_THROW(LoadEffect(FakeHost::Callback, 0, nullptr), std::runtime_error);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(nullptr, AllocCounter::watched.load()) << "not released, query " << throwing;
  }
}

TEST(UnLoadEffect, ReturnsOneAndReleasesTheInstance) {
  EXPECT_EQ(1, UnLoadEffect(nullptr));
  FakeHost host;
  QXEffect* fx = LoadEffect(FakeHost::Callback, 0, nullptr);
  ASSERT_NE(nullptr, fx);
  // Opened after loading, so that the count covers the unloading alone.
  AllocationScope scope;
  EXPECT_EQ(1, UnLoadEffect(fx));
  EXPECT_EQ(1, scope.Deletes());
}

// Slot 0 returns the instance pointer whatever the flags are. Flags 2 and 3 show that only the
// lowest bit decides: 2 frees nothing, 3 frees one block just as 1 does.
TEST(Slot0, ReleasesMemoryOnlyWhenBitZeroIsSet) {
  struct Case {
    uint32_t flags;
    long deletes;
  };
  for (Case c : {Case{0, 0}, Case{2, 0}, Case{1, 1}, Case{3, 1}}) {
    FakeHost host;
    QXEffect* fx = LoadEffect(FakeHost::Callback, 0, nullptr);
    ASSERT_NE(nullptr, fx);
    AllocationScope scope;
    EXPECT_EQ(fx, CallSlot<QXEffect*>(fx, 0, c.flags)) << "flags " << c.flags;
    EXPECT_EQ(c.deletes, scope.Deletes()) << "flags " << c.flags;
    // Without bit zero the block still belongs to the caller. The raw operator frees it without
    // running a destructor, and after the count has been checked.
    if (c.deletes == 0) ::operator delete(static_cast<void*>(fx));
  }
}

// An effect that overrides nothing.
class BaseEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built directly rather than through LoadEffect, which would create a PlugIn. The four answers
    // are nonzero and distinct, so a forwarded result can be matched to its opcode.
    fx = new QXEffect(FakeHost::Callback, 5, &host);
    host.results = {{kHostForward2, 1234}, {kHostForward3, -9}, {kHostSignal129, 77},
                    {kHostSignal130, -78}};
  }
  // Bit zero makes slot 0 free the block as well, which pairs with the new in SetUp.
  void TearDown() override { CallSlot<QXEffect*>(fx, 0, uint32_t{1}); }

  FakeHost host;
  QXEffect* fx = nullptr;
};

// Covers the slots that neither forward nor destroy; 6 to 9 have their own test below. All buffers
// are filled with 0x5A beforehand, so a write of any other value shows in the loops at the end.
TEST_F(BaseEffect, DefaultSlotsAnswerWithoutTouchingAnything) {
  char buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  IoInfoRecord io;
  std::memset(&io, 0x5A, sizeof io);
  PinTypeRecord record;
  std::memset(&record, 0x5A, sizeof record);
  uint8_t value = 1;
  PinBuffer pin{buffer, 0x20, 0, 2};
  PinBuffer* pins[3] = {&pin, &pin, &pin};

  EXPECT_EQ(1, (CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, pins, pins, 0)));
  EXPECT_FALSE((CallSlot<bool, int32_t, int32_t, char*>(fx, 5, 0, 0, buffer)));
  EXPECT_EQ(0, (CallSlot<int32_t, int32_t, void*>(fx, 11, 1, &value)));
  EXPECT_EQ(0, (CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, 0, 0, &io)));
  EXPECT_EQ(0, CallSlot<int32_t>(fx, 13));
  EXPECT_EQ(0, CallSlot<int32_t>(fx, 14, 9));
  // The number of arguments matters even though the values do not: under i386 thiscall the callee
  // pops its stack arguments, so a wrong count would unbalance the stack.
  EXPECT_EQ(1, CallSlot<int32_t>(fx, 15, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(1, CallSlot<int32_t>(fx, 16, 1, 2));
  EXPECT_EQ(0, (CallSlot<int32_t, int32_t, int32_t, PinTypeRecord*>(fx, 22, 0, 0, &record)));
  EXPECT_EQ(0, CallSlot<int32_t>(fx, 23, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  EXPECT_EQ(0, CallSlot<int32_t>(fx, 24, 1, 2, 3, 4));
  CallSlot<void>(fx, 1, buffer);
  CallSlot<void>(fx, 2);
  CallSlot<void>(fx, 4);
  CallSlot<void, int32_t, void*, int32_t>(fx, 10, 1, &value, 0);
  CallSlot<void>(fx, 17);
  CallSlot<void>(fx, 18);
  CallSlot<void>(fx, 19, 480, 1);
  CallSlot<void>(fx, 20, 480, 1);
  CallSlot<void>(fx, 21, 1, 2, 3);
  CallSlot<void>(fx, 25);

  // The log was not cleared after SetUp, so this also shows that constructing the base makes no
  // host call.
  EXPECT_TRUE(host.calls.empty());
  for (unsigned char c : buffer) ASSERT_EQ(0x5A, c);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0x5A, reinterpret_cast<unsigned char*>(&io)[i]);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(0x5A, reinterpret_cast<unsigned char*>(&record)[i]);
  EXPECT_EQ(1, value);
  EXPECT_EQ(5, fx->hostTag);
  EXPECT_EQ(2, fx->countWord);
}

TEST_F(BaseEffect, ForwardingSlotsMakeOneHostCallAndReturnItsResult) {
  struct Case {
    int slot;
    int32_t a, b;
    HostCall call;
    int32_t result;
  };
  const Case cases[] = {
      {6, 0, 0, {fx, 129, 0, 0}, 77},
      {7, 0, 0, {fx, 130, 0, 0}, -78},
      {8, 5, 7, {fx, 2, 5, 7}, 1234},
      {9, -1, 0x7fffffff, {fx, 3, -1, 0x7fffffff}, -9},
  };
  for (const Case& c : cases) {
    host.calls.clear();
    // Slots 6 and 7 take no arguments, and their host call carries zeros. Slots 8 and 9 pass a and
    // b on as index and data, so slot 8 with 5 and 7 must log opcode 2, index 5, data 7.
    const int32_t result = c.slot < 8 ? CallSlot<int32_t>(fx, c.slot)
                                      : CallSlot<int32_t>(fx, c.slot, c.a, c.b);
    EXPECT_EQ(c.result, result) << "slot " << c.slot;
    EXPECT_EQ(std::vector<HostCall>{c.call}, host.calls) << "slot " << c.slot;
  }
}

}  // namespace
