// The effect base class: the object the host drives through its operation table.
//
// The host is built with the platform's native compiler and calls every
// operation by its slot position. The class is therefore declared the way
// component-object interfaces are, so that MinGW g++ and the host's compiler
// lay the table out identically: only virtual functions, in slot order, no
// C++ virtual destructor (slot 0 is an ordinary virtual function with the
// deleting-destructor contract), no overloaded virtual names, single
// inheritance. On 32-bit x86 member functions are thiscall and the callee pops
// its arguments, so every slot takes exactly the host's arguments: each
// "32-bit" argument is one int32_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "host_callback.h"
#include "host_records.h"

class QXEffect {
 public:
  QXEffect(HostCallback callback, int32_t hostTag, void* hostContext);

  // Slot 0: destroys the object, releases its memory when bit 0 of flags is
  // set, and returns the object.
  virtual QXEffect* DeletingDestructor(uint32_t flags);
  virtual void GetName(char* buffer);                                          // 1
  virtual void Hook02();                                                       // 2
  virtual int32_t Process(PinBuffer** inputs, PinBuffer** outputs, int32_t);   // 3
  virtual void Hook04();                                                       // 4
  virtual bool GetPinName(int32_t index, int32_t direction, char* buffer);     // 5
  virtual int32_t SignalHost129();                                             // 6
  virtual int32_t SignalHost130();                                             // 7
  virtual int32_t ForwardHost2(int32_t a, int32_t b);                          // 8
  virtual int32_t ForwardHost3(int32_t a, int32_t b);                          // 9
  virtual void SetProperty(int32_t id, void* value, int32_t);                  // 10
  virtual int32_t GetProperty(int32_t id, void* out);                          // 11
  virtual int32_t GetIoInfo(int32_t, int32_t selector, IoInfoRecord* record);  // 12
  virtual int32_t Hook13();                                                    // 13
  virtual int32_t Hook14(int32_t);                                             // 14
  virtual int32_t Hook15(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t);                                             // 15
  virtual int32_t Hook16(int32_t, int32_t);                                    // 16
  virtual void Hook17();                                                       // 17
  virtual void Hook18();                                                       // 18
  virtual void OnHostValue1Changed(int32_t value, int32_t which);              // 19
  virtual void OnHostValue0Changed(int32_t value, int32_t which);              // 20
  virtual void Hook21(int32_t, int32_t, int32_t);                              // 21
  virtual int32_t OnPinTypeChanged(int32_t, int32_t, PinTypeRecord* record);   // 22
  virtual int32_t Hook23(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t);         // 23
  virtual int32_t Hook24(int32_t, int32_t, int32_t, int32_t);                  // 24
  virtual void RegisterProperties();                                           // 25

  HostCallback hostCallback;
  uint32_t reservedWords[3];  // never set or read by the effect
  uint8_t flagByte;
  int32_t hostTag;
  int32_t zeroWords[2];
  void* hostContext;
  int32_t countWord;

 protected:
  // Not virtual: destruction goes through slot 0 only.
  ~QXEffect() = default;

  // The slot-0 contract for the concrete class T: run T's destructor, release
  // the memory if asked, return the (now destroyed) object's address.
  template <class T>
  static QXEffect* DestroyAs(T* self, uint32_t flags) {
    self->T::~T();
    if (flags & 1u) ::operator delete(static_cast<void*>(self));
    return self;
  }
};

#if defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QXEffect, hostCallback) == 4);
static_assert(offsetof(QXEffect, reservedWords) == 8);
static_assert(offsetof(QXEffect, flagByte) == 20);
static_assert(offsetof(QXEffect, hostTag) == 24);
static_assert(offsetof(QXEffect, zeroWords) == 28);
static_assert(offsetof(QXEffect, hostContext) == 36);
static_assert(offsetof(QXEffect, countWord) == 40);
static_assert(sizeof(QXEffect) == 44);
#pragma GCC diagnostic pop
#endif
