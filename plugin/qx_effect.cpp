// Base behaviour of every slot: defaults that ignore their arguments, and the
// four forwarding operations that hand the host's result back unchanged.
#include "qx_effect.h"

QXEffect::QXEffect(HostCallback callback, int32_t tag, void* context)
    : hostCallback(callback),
      flagByte(0),
      hostTag(tag),
      zeroWords{0, 0},
      hostContext(context),
      countWord(2) {}

QXEffect* QXEffect::DeletingDestructor(uint32_t flags) { return DestroyAs(this, flags); }

void QXEffect::GetName(char*) {}
void QXEffect::Hook02() {}
int32_t QXEffect::Process(PinBuffer**, PinBuffer**, int32_t) { return 1; }
void QXEffect::Hook04() {}
bool QXEffect::GetPinName(int32_t, int32_t, char*) { return false; }

int32_t QXEffect::SignalHost129() { return hostCallback(this, kHostSignal129, 0, 0); }
int32_t QXEffect::SignalHost130() { return hostCallback(this, kHostSignal130, 0, 0); }
int32_t QXEffect::ForwardHost2(int32_t a, int32_t b) {
  return hostCallback(this, kHostForward2, a, b);
}
int32_t QXEffect::ForwardHost3(int32_t a, int32_t b) {
  return hostCallback(this, kHostForward3, a, b);
}

void QXEffect::SetProperty(int32_t, void*, int32_t) {}
int32_t QXEffect::GetProperty(int32_t, void*) { return 0; }
int32_t QXEffect::GetIoInfo(int32_t, int32_t, IoInfoRecord*) { return 0; }
int32_t QXEffect::Hook13() { return 0; }
int32_t QXEffect::Hook14(int32_t) { return 0; }
int32_t QXEffect::Hook15(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 1;
}
int32_t QXEffect::Hook16(int32_t, int32_t) { return 1; }
void QXEffect::Hook17() {}
void QXEffect::Hook18() {}
void QXEffect::OnHostValue1Changed(int32_t, int32_t) {}
void QXEffect::OnHostValue0Changed(int32_t, int32_t) {}
void QXEffect::Hook21(int32_t, int32_t, int32_t) {}
int32_t QXEffect::OnPinTypeChanged(int32_t, int32_t, PinTypeRecord*) { return 0; }
int32_t QXEffect::Hook23(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t) {
  return 0;
}
int32_t QXEffect::Hook24(int32_t, int32_t, int32_t, int32_t) { return 0; }
void QXEffect::RegisterProperties() {}
