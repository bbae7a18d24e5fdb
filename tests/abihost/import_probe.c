/* The entry point of the import check's probes: Diff.dll's code, linked as
   Diff.dll is, with one import that the check must refuse. The call is never
   made; it only puts the function into the import table. */
#include <windows.h>

__declspec(dllimport) ULONGLONG WINAPI GetTickCount64(void);

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == 0x7FFFFFFF) {
#if defined(PROBE_VISTA_FUNCTION)
    return GetTickCount64() != 0; /* KERNEL32.dll from Windows Vista on */
#elif defined(PROBE_OTHER_DLL)
    return MessageBeep(0); /* USER32.dll */
#else
#error "which import does the probe add?"
#endif
  }
  return TRUE;
}
