/* A small stand-in effect of this interface for fxhost's own tests, written
 * independently of the real one: the three exports and the 26-slot operation
 * table laid out by hand, with the host-visible behaviour the real effect has.
 * Built as is, it passes every check of fxhost validate. Built with
 * -DFAULT_<NAME>, it has exactly one fault, of a kind a plug-in developer
 * could make, and validate must fail it on the check meant for that fault:
 *
 *   calling convention (32-bit x86 only where marked)
 *   POP_SHORT          slot 3 takes two arguments, so it pops 8 bytes, not 12 (x86)
 *   POP_EXPORT         UnLoadEffect is stdcall, so it pops its argument (x86)
 *   SAVED_REGISTER     slot 13 returns with EBX (RBX) changed
 *   PROCESS_REGISTER   slot 3 does its work, then returns with EBX (RBX) changed
 *   PROPERTY_REGISTER  slot 11 does its work, then returns with EBP (RBP) changed
 *   DIRECTION_FLAG     slot 14 returns with the direction flag set
 *   STACK_ALIGNMENT    slot 16 stores an SSE register to a stack slot it takes
 *                      to be 16-byte aligned (x86)
 *   CALLER_STACK       slot 15 writes to its caller's stack above its arguments
 *   floating-point environment
 *   MXCSR_FTZ          slot 3 switches on flush-to-zero and denormals-are-zero
 *                      and leaves them on
 *   X87_CONTROL        LoadEffect sets the x87 precision to 53 bits and leaves it
 *   X87_STACK          slot 2 leaves a value on the x87 register stack
 *   X87_PRECISION      64-bit float output 2 is computed in x87 extended precision
 *   CALLBACK_MXCSR     slot 25 calls the host with flush-to-zero switched on
 *   CALLBACK_THREAD    slot 17 calls the host from a thread of its own
 *   records
 *   SEVERAL_TYPES      slot 3 runs every sample type a flag word names
 *   NEGATIVE_COUNT     a negative count is copied as a huge unsigned size
 *   OVER_READ          output 2 reads its inputs in groups of four, past the count
 *   UNDER_READ         output 2 reads the element before the start of input 0
 *   WRITE_PAST         output 2 writes one element past the count
 *   NULL_INPUT         a null input data pointer is copied from
 *   OVERLAP            the pass-through copy runs forward byte by byte
 *   host-visible results
 *   NAME               QXVELTDefProps writes "Diff" and its NUL only
 *   QUERY_ORDER        LoadEffect queries host value 1 before host value 0
 *   DESCRIPTOR         "Add Output" is registered with kind 8
 *   PROPAGATION        a new pin type goes to the outputs before the inputs
 *   SATURATION         16-bit results wrap instead of saturating
 *   PIN_NAME           pin names are written NUL-padded to 16 bytes
 *   loading
 *   LEAK_HEAP          each load allocates 4 KiB that is never freed
 *   LEAK_HANDLE        each load opens a handle (a file descriptor) never closed
 *   LEAK_TLS           each load takes a TLS index (a thread-specific data key)
 *   LEAK_THREAD        each load starts a thread that never ends
 *   EXCEPTION_HANDLER  loading installs a vectored exception handler (a signal
 *                      handler natively) that stays after unloading
 *   XP_IMPORT          LoadEffect calls GetTickCount64, which Windows XP lacks (Windows)
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

#if defined(_WIN32)
#include <windows.h>
#define EXPORT
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#if defined(__i386__)
/* GCC warns that thiscall is meant for member functions; here it lays out
 * the host's member calls by hand. */
#pragma GCC diagnostic ignored "-Wattributes"
#define THISCALL __attribute__((thiscall))
#define C_CALL __attribute__((cdecl))
#else
#define THISCALL
#define C_CALL
#endif

/* ---- the host's records ---- */

typedef struct PinBuffer {
  void* data;
  uint32_t flags;
  int32_t reserved;
  int32_t count;
} PinBuffer;

typedef struct PinType {
  uint32_t word0;
  uint32_t flags;
  uint8_t applied;
  uint8_t rest[51];
} PinType;

typedef struct Options {
  int32_t word0;
  int32_t size;
  char text[2][280];
  uint8_t tail[4];
} Options;

typedef struct Descriptor {
  char name[280];
  uint8_t enabled;
  uint8_t pad[3];
  int32_t kind;
  int32_t valueSize;
  int32_t word292;
  Options* options;
} Descriptor;

typedef struct IoInfo {
  int32_t word0;
  int32_t word1;
  uint8_t byte8;
  uint8_t pad[3];
  int32_t word3;
  int32_t word4;
} IoInfo;

struct Effect;
typedef void (*AnySlot)(void); /* the table's entries, each cast to its own type to be called */
typedef int32_t(C_CALL* HostFn)(struct Effect* effect, int32_t opcode, int32_t index,
                                intptr_t data);

typedef struct Effect {
  const AnySlot* table;
  HostFn host;
  uint32_t unset[3];
  uint8_t flagByte;
  int32_t hostTag;
  int32_t zero[2];
  void* hostContext;
  int32_t countWord;
  int32_t hostValue0;
  int32_t hostValue1;
  uint8_t addOutput;
} Effect;

/* ---- helpers ---- */

static void CopyName(char* field) {
#if defined(FAULT_NAME)
  memcpy(field, "Diff", 5);
#else
  memset(field, 0, 12);
  memcpy(field, "Diff", 4);
#endif
}

/* "prefix[index]" and its NUL. */
static void IndexedName(char* buffer, const char* prefix, int32_t index) {
  char digits[12];
  int n = 0;
  uint32_t magnitude = index < 0 ? 0u - (uint32_t)index : (uint32_t)index;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t at = strlen(prefix);
  memcpy(buffer, prefix, at);
  buffer[at++] = '[';
  if (index < 0) buffer[at++] = '-';
  while (n > 0) buffer[at++] = digits[--n];
  buffer[at++] = ']';
  buffer[at++] = '\0';
#if defined(FAULT_PIN_NAME)
  while (at < 16) buffer[at++] = '\0';
#endif
}

/* The sample type a flag word names: element size, or 0. */
static size_t ElementSize(uint32_t flags) {
  if (flags & 0x42) return 8;
  if (flags & 0x20) return 4;
  if (flags & 0x04) return 4;
  if (flags & 0x08) return 2;
  if (flags & 0x10) return 1;
  return 0;
}

static void PassThrough(const PinBuffer* in, const PinBuffer* out) {
  const size_t size = ElementSize(in->flags);
#if defined(FAULT_NULL_INPUT)
  if (out->data == NULL || in->count <= 0 || size == 0) return;
#elif defined(FAULT_NEGATIVE_COUNT)
  if (out->data == NULL || in->data == NULL || size == 0) return;
#else
  if (out->data == NULL || in->data == NULL || in->count <= 0 || size == 0) return;
#endif
  const size_t bytes = (size_t)in->count * size;
#if defined(FAULT_OVERLAP)
  const uint8_t* from = (const uint8_t*)in->data;
  uint8_t* to = (uint8_t*)out->data;
  for (size_t i = 0; i < bytes; ++i) to[i] = from[i];
#else
  memmove(out->data, in->data, bytes);
#endif
}

static int64_t Clamp(int64_t x, int64_t low, int64_t high) {
  return x < low ? low : x > high ? high : x;
}

/* Element i of output 2, from element i of a and b; each element is read
 * before it is written, in increasing order. */
#if defined(FAULT_OVER_READ)
#define MIX_LOOP(T, EXPR)                             \
  for (int32_t i = 0; i < n; i += 4) {                \
    T va[4], vb[4];                                   \
    for (int k = 0; k < 4; ++k) {                     \
      memcpy(&va[k], (const T*)a + i + k, sizeof(T)); \
      memcpy(&vb[k], (const T*)b + i + k, sizeof(T)); \
    }                                                 \
    for (int k = 0; k < 4 && i + k < n; ++k) {        \
      const T x = va[k], y = vb[k];                   \
      const T r = (T)(EXPR);                          \
      memcpy((T*)d + i + k, &r, sizeof(T));           \
    }                                                 \
  }
#else
#define MIX_LOOP(T, EXPR)                   \
  for (int32_t i = 0; i < n + EXTRA; ++i) { \
    T x, y;                                 \
    memcpy(&x, (const T*)a + i, sizeof(T)); \
    memcpy(&y, (const T*)b + i, sizeof(T)); \
    const T r = (T)(EXPR);                  \
    memcpy((T*)d + i, &r, sizeof(T));       \
  }
#endif

#if defined(FAULT_WRITE_PAST)
#define EXTRA 1
#else
#define EXTRA 0
#endif

static double MixF64(double x, double y, int sum) {
#if defined(FAULT_X87_PRECISION)
  volatile long double wide =
      sum ? (long double)x + (long double)y : (long double)x - (long double)y;
  return (double)wide;
#else
  return sum ? x + y : x - y;
#endif
}

static void Output2(uint32_t type, int sum, const void* a, const void* b, void* d, int32_t n) {
#if defined(FAULT_UNDER_READ)
  {
    volatile uint8_t before = ((const uint8_t*)a)[-1];
    (void)before;
  }
#endif
  switch (type) {
    case 0x42: MIX_LOOP(double, MixF64(x, y, sum)); break;
    case 0x20: MIX_LOOP(float, sum ? x + y : x - y); break;
    case 0x04:
      MIX_LOOP(int32_t, Clamp(sum ? (int64_t)x + y : (int64_t)x - y, INT32_MIN, INT32_MAX));
      break;
    case 0x08:
#if defined(FAULT_SATURATION)
      MIX_LOOP(int16_t, (uint16_t)(sum ? x + y : x - y));
#else
      MIX_LOOP(int16_t, Clamp(sum ? (int32_t)x + y : (int32_t)x - y, INT16_MIN, INT16_MAX));
#endif
      break;
    case 0x10: MIX_LOOP(uint8_t, Clamp(sum ? (int32_t)x + y : (int32_t)x - y, 0, 255)); break;
  }
}

/* ---- the operation table ---- */

typedef int32_t(THISCALL* SignalFn)(Effect* self);

static Effect* THISCALL Destroy(Effect* self, uint32_t flags) {
  if (flags & 1u) free(self);
  return self;
}

static void THISCALL GetName(Effect* self, char* buffer) {
  (void)self;
  CopyName(buffer);
}

static void THISCALL Nothing(Effect* self) { (void)self; }

#if defined(FAULT_X87_STACK)
__attribute__((naked)) static void Hook02(void) { __asm__("fld1\n\tret"); }
#else
#define Hook02 Nothing
#endif

static int32_t Process(Effect* self, PinBuffer** inputs, PinBuffer** outputs) {
#if defined(FAULT_MXCSR_FTZ)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  const int sum = self->addOutput != 0;
#if defined(FAULT_SEVERAL_TYPES)
  /* Every type the flag word names, one after another. */
  static const uint32_t kMasks[5] = {0x42, 0x20, 0x04, 0x08, 0x10};
  for (int m = 0; m < 5; ++m) {
    for (int pin = 0; pin < 2; ++pin) {
      PinBuffer in = *inputs[pin];
      in.flags &= kMasks[m];
      if (in.flags) PassThrough(&in, outputs[pin]);
    }
  }
  const PinBuffer* out = outputs[2];
  if (out->data == NULL) return 1;
  const PinBuffer* in0 = inputs[0];
  if (in0->data == NULL || inputs[1]->data == NULL || in0->count <= 0) return 1;
  for (int m = 0; m < 5; ++m)
    if (in0->flags & kMasks[m])
      Output2(kMasks[m], sum, in0->data, inputs[1]->data, out->data, in0->count);
#else
  PassThrough(inputs[0], outputs[0]);
  PassThrough(inputs[1], outputs[1]);
  const PinBuffer* out = outputs[2];
  if (out->data == NULL) return 1;
  const PinBuffer* in0 = inputs[0];
  const size_t size = ElementSize(in0->flags);
#if defined(FAULT_NULL_INPUT)
  if (in0->count <= 0 || size == 0) return 1;
#else
  if (in0->data == NULL || inputs[1]->data == NULL || in0->count <= 0 || size == 0) return 1;
#endif
  const uint32_t type = (in0->flags & 0x42)   ? 0x42
                        : (in0->flags & 0x20) ? 0x20
                        : (in0->flags & 0x04) ? 0x04
                        : (in0->flags & 0x08) ? 0x08
                                              : 0x10;
  Output2(type, sum, in0->data, inputs[1]->data, out->data, in0->count);
#endif
  return 1;
}

#if defined(FAULT_POP_SHORT)
static int32_t THISCALL ProcessSlot(Effect* self, PinBuffer** inputs, PinBuffer** outputs) {
  return Process(self, inputs, outputs);
}
#elif defined(FAULT_PROCESS_REGISTER)
/* The slot's work, under a name the assembly below can call. */
__attribute__((used)) static int32_t THISCALL ProcessWork(Effect* self, PinBuffer** inputs,
                                                        PinBuffer** outputs, int32_t unused)
    __asm__("standin_process_work");
static int32_t THISCALL ProcessWork(Effect* self, PinBuffer** inputs, PinBuffer** outputs,
                                    int32_t unused) {
  (void)unused;
  return Process(self, inputs, outputs);
}
#if defined(__i386__)
/* The three arguments pushed again for the work, which pops them; `this`
 * stays in ECX. */
__attribute__((naked)) static int32_t ProcessSlot(void) {
  __asm__(
      "pushl 12(%esp)\n\tpushl 12(%esp)\n\tpushl 12(%esp)\n\tcall standin_process_work\n\t"
      "movl $0x1234, %ebx\n\tret $12");
}
#else
__attribute__((naked)) static int32_t ProcessSlot(void) {
  __asm__(
      "subq $8, %rsp\n\tcall standin_process_work\n\taddq $8, %rsp\n\t"
      "movl $0x1234, %ebx\n\tret");
}
#endif
#else
static int32_t THISCALL ProcessSlot(Effect* self, PinBuffer** inputs, PinBuffer** outputs,
                                    int32_t unused) {
  (void)unused;
  return Process(self, inputs, outputs);
}
#endif

static uint8_t THISCALL GetPinName(Effect* self, int32_t index, int32_t direction, char* buffer) {
  (void)self;
  if (direction == 0)
    IndexedName(buffer, "Input", index);
  else if (direction == 1 && index < 2)
    IndexedName(buffer, "Output", index);
  else if (direction == 1 && index == 2)
    memcpy(buffer, "Difference", 11);
  return 1;
}

static int32_t THISCALL Signal129(Effect* self) { return self->host(self, 129, 0, 0); }
static int32_t THISCALL Signal130(Effect* self) { return self->host(self, 130, 0, 0); }

static int32_t THISCALL Forward2(Effect* self, int32_t a, int32_t b) {
  (void)a;
  (void)b;
  return ((SignalFn)self->table[6])(self);
}

static int32_t THISCALL Forward3(Effect* self, int32_t a, int32_t b) {
  (void)a;
  (void)b;
  return ((SignalFn)self->table[7])(self);
}

static void ApplyPinType(Effect* self, PinType* record) {
  if ((record->flags & 0x103) == 0) return;
  const intptr_t data = (intptr_t)record;
  self->host(self, 131, 0, 0);
  record->applied = 1;
#if defined(FAULT_PROPAGATION)
  for (int32_t pin = 0; pin < 3; ++pin) self->host(self, 7, pin, data);
  for (int32_t pin = 0; pin < 2; ++pin) self->host(self, 6, pin, data);
#else
  for (int32_t pin = 0; pin < 2; ++pin) self->host(self, 6, pin, data);
  for (int32_t pin = 0; pin < 3; ++pin) self->host(self, 7, pin, data);
#endif
  self->host(self, 29, 0, 0);
  self->host(self, 132, 0, 0);
}

static void THISCALL SetProperty(Effect* self, int32_t id, void* value, int32_t unused) {
  (void)unused;
  if (id == 0) {
    ApplyPinType(self, (PinType*)value);
  } else if (id == 1) {
    self->addOutput = *(const uint8_t*)value;
    self->host(self, 29, 1, 0);
  }
}

#if defined(FAULT_PROPERTY_REGISTER)
/* The slot below becomes the work, under a name the assembly after it can
 * call; the slot in the table is that assembly. */
#define GetProperty PropertyWork
__attribute__((used)) static int32_t THISCALL PropertyWork(Effect* self, int32_t id, void* out)
    __asm__("standin_property_work");
#endif

static int32_t THISCALL GetProperty(Effect* self, int32_t id, void* out) {
  if (id == 0) {
    uint8_t buffer[60];
    memset(buffer, 0, sizeof buffer);
    self->host(self, 8, 0, (intptr_t)buffer);
    memcpy(out, buffer, sizeof buffer);
  } else if (id == 1) {
    *(uint8_t*)out = self->addOutput;
  }
  return 0;
}

#if defined(FAULT_PROPERTY_REGISTER)
#undef GetProperty
#if defined(__i386__)
/* The two arguments pushed again for the work, which pops them. */
__attribute__((naked)) static int32_t GetProperty(void) {
  __asm__(
      "pushl 8(%esp)\n\tpushl 8(%esp)\n\tcall standin_property_work\n\t"
      "movl $0x5678, %ebp\n\tret $8");
}
#else
__attribute__((naked)) static int32_t GetProperty(void) {
  __asm__(
      "subq $8, %rsp\n\tcall standin_property_work\n\taddq $8, %rsp\n\t"
      "movl $0x5678, %ebp\n\tret");
}
#endif
#endif

static int32_t THISCALL GetIoInfo(Effect* self, int32_t unused, int32_t selector, IoInfo* info) {
  (void)unused;
  if (selector != 0 && selector != 1) return -1;
  info->word1 = 2;
  info->byte8 = selector == 0 ? 1 : 0;
  info->word3 = self->hostValue0;
  info->word4 = self->hostValue0;
  return selector;
}

#if defined(FAULT_SAVED_REGISTER)
__attribute__((naked)) static int32_t Hook13(void) {
  __asm__("movl $0x1234, %ebx\n\txorl %eax, %eax\n\tret");
}
#else
static int32_t THISCALL Hook13(Effect* self) {
  (void)self;
  return 0;
}
#endif

#if defined(FAULT_DIRECTION_FLAG)
#if defined(__i386__)
__attribute__((naked)) static int32_t Hook14(void) { __asm__("std\n\txorl %eax, %eax\n\tret $4"); }
#else
__attribute__((naked)) static int32_t Hook14(void) { __asm__("std\n\txorl %eax, %eax\n\tret"); }
#endif
#else
static int32_t THISCALL Hook14(Effect* self, int32_t a) {
  (void)self;
  (void)a;
  return 0;
}
#endif

#if defined(FAULT_CALLER_STACK)
#if defined(__i386__)
/* Seven arguments above the return address end at ESP + 32. */
__attribute__((naked)) static int32_t Hook15(void) {
  __asm__("movl $0, 32(%esp)\n\tmovl $1, %eax\n\tret $28");
}
#else
/* Eight words with `this`: two on the stack, ending at RSP + 24. */
__attribute__((naked)) static int32_t Hook15(void) {
  __asm__("movq $0, 24(%rsp)\n\tmovl $1, %eax\n\tret");
}
#endif
#else
static int32_t THISCALL Hook15(Effect* self, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                               int32_t f, int32_t g) {
  (void)self;
  (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g;
  return 1;
}
#endif

#if defined(FAULT_STACK_ALIGNMENT)
/* ESP is 16-byte aligned after the 28 bytes only if it was at the call. */
__attribute__((naked)) static int32_t Hook16(void) {
  __asm__("subl $28, %esp\n\tmovaps %xmm0, (%esp)\n\taddl $28, %esp\n\tmovl $1, %eax\n\tret $8");
}
#else
static int32_t THISCALL Hook16(Effect* self, int32_t a, int32_t b) {
  (void)self;
  (void)a, (void)b;
  return 1;
}
#endif

#if defined(FAULT_CALLBACK_THREAD)
#if defined(_WIN32)
static DWORD WINAPI ReportChange(void* context) {
  Effect* self = (Effect*)context;
  self->host(self, 29, 1, 0);
  return 0;
}

static void THISCALL Hook17(Effect* self) {
  HANDLE thread = CreateThread(NULL, 0, ReportChange, self, 0, NULL);
  if (thread == NULL) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
static void* ReportChange(void* context) {
  Effect* self = (Effect*)context;
  self->host(self, 29, 1, 0);
  return NULL;
}

static void THISCALL Hook17(Effect* self) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, ReportChange, self) == 0) pthread_join(thread, NULL);
}
#endif
#else
#define Hook17 Nothing
#endif

static void THISCALL OnHostValue1(Effect* self, int32_t value, int32_t which) {
  if (which == 1) self->hostValue1 = value;
}

static void THISCALL OnHostValue0(Effect* self, int32_t value, int32_t which) {
  if (which == 1) self->hostValue0 = value;
}

static void THISCALL Hook21(Effect* self, int32_t a, int32_t b, int32_t c) {
  (void)self;
  (void)a, (void)b, (void)c;
}

static int32_t THISCALL OnPinType(Effect* self, int32_t a, int32_t b, PinType* record) {
  (void)a, (void)b;
  ApplyPinType(self, record);
  return 0;
}

static int32_t THISCALL Hook23(Effect* self, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                               int32_t f, int32_t g, int32_t h, int32_t i, int32_t j, int32_t k) {
  (void)self;
  (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h, (void)i, (void)j, (void)k;
  return 0;
}

static int32_t THISCALL Hook24(Effect* self, int32_t a, int32_t b, int32_t c, int32_t d) {
  (void)self;
  (void)a, (void)b, (void)c, (void)d;
  return 0;
}

static void THISCALL RegisterProperties(Effect* self) {
#if defined(FAULT_CALLBACK_MXCSR)
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8000);
#endif
  Options options;
  memset(&options, 0, sizeof options);
  options.word0 = 4;
  options.size = (int32_t)sizeof options;
  memcpy(options.text[0], "ON (Add Output)", 16);
  memcpy(options.text[1], "OFF (Diff Output)", 18);
  Descriptor descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  memcpy(descriptor.name, "Add Output", 11);
  descriptor.enabled = 1;
#if defined(FAULT_DESCRIPTOR)
  descriptor.kind = 8;
#else
  descriptor.kind = 9;
#endif
  descriptor.valueSize = 1;
  descriptor.word292 = 1;
  descriptor.options = &options;
  self->host(self, 27, 1, (intptr_t)&descriptor);
  memset(&descriptor, 0, sizeof descriptor);
  memcpy(descriptor.name, "Pin Type", 9);
  descriptor.enabled = 1;
  descriptor.kind = 10;
  descriptor.valueSize = 60;
  self->host(self, 27, 0, (intptr_t)&descriptor);
#if defined(FAULT_CALLBACK_MXCSR)
  _mm_setcsr(saved);
#endif
}

static const AnySlot kTable[26] = {
    (AnySlot)Destroy, (AnySlot)GetName, (AnySlot)Hook02, (AnySlot)ProcessSlot, (AnySlot)Nothing,
    (AnySlot)GetPinName, (AnySlot)Signal129, (AnySlot)Signal130, (AnySlot)Forward2,
    (AnySlot)Forward3, (AnySlot)SetProperty, (AnySlot)GetProperty, (AnySlot)GetIoInfo,
    (AnySlot)Hook13, (AnySlot)Hook14, (AnySlot)Hook15, (AnySlot)Hook16, (AnySlot)Hook17,
    (AnySlot)Nothing, (AnySlot)OnHostValue1, (AnySlot)OnHostValue0, (AnySlot)Hook21,
    (AnySlot)OnPinType, (AnySlot)Hook23, (AnySlot)Hook24, (AnySlot)RegisterProperties,
};

/* ---- loading ---- */

#if defined(FAULT_LEAK_HEAP)
static void* volatile g_leaked; /* the previous load's block is lost with the library */
#endif

#if defined(_WIN32)
#if defined(FAULT_EXCEPTION_HANDLER)
static LONG CALLBACK TakeEverything(EXCEPTION_POINTERS* info) {
  (void)info;
  return EXCEPTION_CONTINUE_EXECUTION;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  (void)instance;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
#if defined(FAULT_LEAK_HEAP)
  g_leaked = malloc(4096);
  memset(g_leaked, 1, 4096);
#elif defined(FAULT_LEAK_HANDLE)
  CreateEventA(NULL, FALSE, FALSE, NULL);
#elif defined(FAULT_LEAK_TLS)
  TlsAlloc();
#elif defined(FAULT_LEAK_THREAD)
  /* The thread runs Sleep itself, not code of this library, which is gone
   * after the unload. */
  CloseHandle(CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void (*)(void))Sleep,
                           (void*)(uintptr_t)INFINITE, 0, NULL));
#elif defined(FAULT_EXCEPTION_HANDLER)
  AddVectoredExceptionHandler(1, TakeEverything);
#endif
  return TRUE;
}
#else
#if defined(FAULT_EXCEPTION_HANDLER)
static void Ignore(int signal) { (void)signal; }
#endif

__attribute__((constructor)) static void Loaded(void) {
#if defined(FAULT_LEAK_HEAP)
  g_leaked = malloc(4096);
  memset(g_leaked, 1, 4096);
#elif defined(FAULT_LEAK_HANDLE)
  open("/dev/null", O_RDONLY);
#elif defined(FAULT_LEAK_TLS)
  pthread_key_t key;
  pthread_key_create(&key, NULL);
#elif defined(FAULT_LEAK_THREAD)
  /* The thread runs pause itself, not code of this library, which is gone
   * after the unload. */
  pthread_t thread;
  if (pthread_create(&thread, NULL, (void* (*)(void*))(void (*)(void))pause, NULL) == 0)
    pthread_detach(thread);
#elif defined(FAULT_EXCEPTION_HANDLER)
  signal(SIGUSR2, Ignore);
#endif
}
#endif

/* ---- the exports ---- */

EXPORT void C_CALL QXVELTDefProps(char* name, int32_t* code, int32_t* defaults) {
  CopyName(name);
  *code = 75;
  if (defaults != NULL) {
    defaults[0] = 2;
    defaults[1] = 3;
    defaults[4] = 1;
  }
}

EXPORT Effect* C_CALL LoadEffect(HostFn host, int32_t hostTag, void* hostContext) {
  Effect* self = (Effect*)malloc(sizeof *self);
  if (self == NULL) return NULL;
  memset(self, 0, sizeof *self);
  self->table = kTable;
  self->host = host;
  self->hostTag = hostTag;
  self->hostContext = hostContext;
  self->countWord = 2;
#if defined(FAULT_QUERY_ORDER)
  self->hostValue1 = host(self, 11, 1, 1);
  self->hostValue0 = host(self, 11, 0, 1);
#else
  self->hostValue0 = host(self, 11, 0, 1);
  self->hostValue1 = host(self, 11, 1, 1);
#endif
#if defined(FAULT_X87_CONTROL)
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw = (uint16_t)((cw & ~0x300u) | 0x200u);
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
#if defined(FAULT_XP_IMPORT)
  volatile ULONGLONG ticks = GetTickCount64();
  (void)ticks;
#endif
  return self;
}

typedef Effect*(THISCALL* DestroyFn)(Effect* self, uint32_t flags);

#if defined(FAULT_POP_EXPORT)
EXPORT int32_t __attribute__((stdcall)) UnLoadEffect(Effect* effect) {
#else
EXPORT int32_t C_CALL UnLoadEffect(Effect* effect) {
#endif
  if (effect != NULL) ((DestroyFn)effect->table[0])(effect, 1);
  return 1;
}
