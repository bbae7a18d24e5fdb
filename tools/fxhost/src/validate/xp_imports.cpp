#include "validate/xp_imports.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace fxhost {

namespace {

// KERNEL32.dll functions that came after Windows XP SP3 (Vista and later).
const char* const kKernel32AfterXp[] = {
    "AcquireSRWLockExclusive",
    "AcquireSRWLockShared",
    "AddDllDirectory",
    "AddResourceAttributeAce",
    "AddScopedPolicyIDAce",
    "AddSecureMemoryCacheCallback",
    "AddVectoredContinueHandler",
    "AllocateUserPhysicalPagesNuma",
    "ApplicationRecoveryFinished",
    "ApplicationRecoveryInProgress",
    "CallbackMayRunLong",
    "CancelIoEx",
    "CancelSynchronousIo",
    "CancelThreadpoolIo",
    "CheckTokenCapability",
    "CheckTokenMembershipEx",
    "CloseThreadpool",
    "CloseThreadpoolCleanupGroup",
    "CloseThreadpoolCleanupGroupMembers",
    "CloseThreadpoolIo",
    "CloseThreadpoolTimer",
    "CloseThreadpoolWait",
    "CloseThreadpoolWork",
    "CompareStringEx",
    "CompareStringOrdinal",
    "CopyContext",
    "CopyFile2",
    "CopyFileTransactedA",
    "CopyFileTransactedW",
    "CreateDirectoryTransactedA",
    "CreateDirectoryTransactedW",
    "CreateEventExA",
    "CreateEventExW",
    "CreateFile2",
    "CreateFileMappingFromApp",
    "CreateFileMappingNumaA",
    "CreateFileMappingNumaW",
    "CreateFileTransactedA",
    "CreateFileTransactedW",
    "CreateHardLinkTransactedA",
    "CreateHardLinkTransactedW",
    "CreateMutexExA",
    "CreateMutexExW",
    "CreateRemoteThreadEx",
    "CreateSemaphoreExA",
    "CreateSemaphoreExW",
    "CreateSymbolicLinkA",
    "CreateSymbolicLinkTransactedA",
    "CreateSymbolicLinkTransactedW",
    "CreateSymbolicLinkW",
    "CreateThreadpool",
    "CreateThreadpoolCleanupGroup",
    "CreateThreadpoolIo",
    "CreateThreadpoolTimer",
    "CreateThreadpoolWait",
    "CreateThreadpoolWork",
    "CreateWaitableTimerExA",
    "CreateWaitableTimerExW",
    "DeleteFileTransactedA",
    "DeleteFileTransactedW",
    "DeleteProcThreadAttributeList",
    "DeleteSynchronizationBarrier",
    "DisableThreadProfiling",
    "DisassociateCurrentThreadFromCallback",
    "DiscardVirtualMemory",
    "EnableThreadProfiling",
    "EnterSynchronizationBarrier",
    "EnumCalendarInfoExEx",
    "EnumDateFormatsExEx",
    "EnumResourceLanguagesExA",
    "EnumResourceLanguagesExW",
    "EnumResourceNamesExA",
    "EnumResourceNamesExW",
    "EnumResourceTypesExA",
    "EnumResourceTypesExW",
    "EnumSystemFirmwareTables",
    "EnumSystemLocalesEx",
    "EnumTimeFormatsEx",
    "FindFirstFileNameTransactedW",
    "FindFirstFileNameW",
    "FindFirstFileTransactedA",
    "FindFirstFileTransactedW",
    "FindFirstStreamTransactedW",
    "FindNLSString",
    "FindNLSStringEx",
    "FindNextFileNameW",
    "FindStringOrdinal",
    "FlsAlloc",
    "FlsFree",
    "FlsGetValue",
    "FlsSetValue",
    "FlushProcessWriteBuffers",
    "FreeLibraryWhenCallbackReturns",
    "GetActiveProcessorCount",
    "GetActiveProcessorGroupCount",
    "GetAppContainerAce",
    "GetApplicationRecoveryCallback",
    "GetApplicationRestartSettings",
    "GetCachedSigningLevel",
    "GetCalendarInfoEx",
    "GetCompressedFileSizeTransactedA",
    "GetCompressedFileSizeTransactedW",
    "GetConsoleOriginalTitleA",
    "GetConsoleOriginalTitleW",
    "GetCurrencyFormatEx",
    "GetCurrentPackageFullName",
    "GetCurrentPackageId",
    "GetCurrentProcessorNumber",
    "GetCurrentProcessorNumberEx",
    "GetCurrentThreadStackLimits",
    "GetDurationFormat",
    "GetDurationFormatEx",
    "GetDynamicTimeZoneInformation",
    "GetEnabledXStateFeatures",
    "GetErrorMode",
    "GetFileAttributesTransactedA",
    "GetFileAttributesTransactedW",
    "GetFileBandwidthReservation",
    "GetFileInformationByHandleEx",
    "GetFileMUIInfo",
    "GetFileMUIPath",
    "GetFinalPathNameByHandleA",
    "GetFinalPathNameByHandleW",
    "GetFirmwareEnvironmentVariableExA",
    "GetFirmwareEnvironmentVariableExW",
    "GetFirmwareType",
    "GetFullPathNameTransactedA",
    "GetFullPathNameTransactedW",
    "GetLargePageMinimum",
    "GetLocaleInfoEx",
    "GetLogicalProcessorInformationEx",
    "GetLongPathNameTransactedA",
    "GetLongPathNameTransactedW",
    "GetMaximumProcessorCount",
    "GetMaximumProcessorGroupCount",
    "GetMemoryErrorHandlingCapabilities",
    "GetNLSVersionEx",
    "GetNamedPipeClientComputerNameW",
    "GetNamedPipeClientProcessId",
    "GetNamedPipeClientSessionId",
    "GetNamedPipeServerProcessId",
    "GetNamedPipeServerSessionId",
    "GetNumaAvailableMemoryNodeEx",
    "GetNumaNodeNumberFromHandle",
    "GetNumaNodeProcessorMaskEx",
    "GetNumaProcessorNodeEx",
    "GetNumaProximityNode",
    "GetNumaProximityNodeEx",
    "GetNumberFormatEx",
    "GetOverlappedResultEx",
    "GetPackageFamilyName",
    "GetPhysicallyInstalledSystemMemory",
    "GetProcessGroupAffinity",
    "GetProcessIdOfThread",
    "GetProcessInformation",
    "GetProcessMitigationPolicy",
    "GetProcessPreferredUILanguages",
    "GetProcessWorkingSetSizeEx",
    "GetProcessorSystemCycleTime",
    "GetProductInfo",
    "GetQueuedCompletionStatusEx",
    "GetStringScripts",
    "GetSystemDefaultLocaleName",
    "GetSystemFirmwareTable",
    "GetSystemPreferredUILanguages",
    "GetSystemTimePreciseAsFileTime",
    "GetThreadDescription",
    "GetThreadErrorMode",
    "GetThreadGroupAffinity",
    "GetThreadId",
    "GetThreadIdealProcessorEx",
    "GetThreadInformation",
    "GetThreadPreferredUILanguages",
    "GetThreadUILanguage",
    "GetTickCount64",
    "GetTimeZoneInformationForYear",
    "GetUILanguageInfo",
    "GetUserDefaultLocaleName",
    "GetUserPreferredUILanguages",
    "GetVolumeInformationByHandleW",
    "GetXStateFeaturesMask",
    "IdnToAscii",
    "IdnToNameprepUnicode",
    "IdnToUnicode",
    "InitOnceBeginInitialize",
    "InitOnceComplete",
    "InitOnceExecuteOnce",
    "InitOnceInitialize",
    "InitializeConditionVariable",
    "InitializeContext",
    "InitializeCriticalSectionEx",
    "InitializeProcThreadAttributeList",
    "InitializeSRWLock",
    "InitializeSynchronizationBarrier",
    "InterlockedPushListSListEx",
    "IsNativeVhdBoot",
    "IsNormalizedString",
    "IsThreadAFiber",
    "IsThreadpoolTimerSet",
    "IsValidLocaleName",
    "IsValidNLSVersion",
    "IsWow64GuestMachineSupported",
    "IsWow64Process2",
    "K32EmptyWorkingSet",
    "K32EnumDeviceDrivers",
    "K32EnumPageFilesA",
    "K32EnumPageFilesW",
    "K32EnumProcessModules",
    "K32EnumProcessModulesEx",
    "K32EnumProcesses",
    "K32GetDeviceDriverBaseNameA",
    "K32GetDeviceDriverBaseNameW",
    "K32GetDeviceDriverFileNameA",
    "K32GetDeviceDriverFileNameW",
    "K32GetMappedFileNameA",
    "K32GetMappedFileNameW",
    "K32GetModuleBaseNameA",
    "K32GetModuleBaseNameW",
    "K32GetModuleFileNameExA",
    "K32GetModuleFileNameExW",
    "K32GetModuleInformation",
    "K32GetPerformanceInfo",
    "K32GetProcessImageFileNameA",
    "K32GetProcessImageFileNameW",
    "K32GetProcessMemoryInfo",
    "K32GetWsChanges",
    "K32GetWsChangesEx",
    "K32InitializeProcessForWsWatch",
    "K32QueryWorkingSet",
    "K32QueryWorkingSetEx",
    "LCIDToLocaleName",
    "LCMapStringEx",
    "LeaveCriticalSectionWhenCallbackReturns",
    "LoadPackagedLibrary",
    "LocaleNameToLCID",
    "LocateXStateFeature",
    "MapViewOfFileExNuma",
    "MapViewOfFileFromApp",
    "MoveFileTransactedA",
    "MoveFileTransactedW",
    "NormalizeString",
    "NotifyUILanguageChange",
    "OfferVirtualMemory",
    "OpenFileById",
    "PowerClearRequest",
    "PowerCreateRequest",
    "PowerSetRequest",
    "PrefetchVirtualMemory",
    "QueryActCtxSettingsW",
    "QueryFullProcessImageNameA",
    "QueryFullProcessImageNameW",
    "QueryIdleProcessorCycleTime",
    "QueryIdleProcessorCycleTimeEx",
    "QueryProcessAffinityUpdateMode",
    "QueryProcessCycleTime",
    "QueryThreadCycleTime",
    "QueryThreadProfiling",
    "QueryThreadpoolStackInformation",
    "QueryUnbiasedInterruptTime",
    "RaiseFailFastException",
    "ReadThreadProfilingData",
    "ReclaimVirtualMemory",
    "RegisterApplicationRecoveryCallback",
    "RegisterApplicationRestart",
    "RegisterBadMemoryNotification",
    "ReleaseMutexWhenCallbackReturns",
    "ReleaseSRWLockExclusive",
    "ReleaseSRWLockShared",
    "ReleaseSemaphoreWhenCallbackReturns",
    "RemoveDirectoryTransactedA",
    "RemoveDirectoryTransactedW",
    "RemoveDllDirectory",
    "RemoveSecureMemoryCacheCallback",
    "RemoveVectoredContinueHandler",
    "ReplacePartitionUnit",
    "ResolveLocaleName",
    "SetCachedSigningLevel",
    "SetDefaultDllDirectories",
    "SetDynamicTimeZoneInformation",
    "SetEventWhenCallbackReturns",
    "SetFileAttributesTransactedA",
    "SetFileAttributesTransactedW",
    "SetFileBandwidthReservation",
    "SetFileCompletionNotificationModes",
    "SetFileInformationByHandle",
    "SetFileIoOverlappedRange",
    "SetFirmwareEnvironmentVariableExA",
    "SetFirmwareEnvironmentVariableExW",
    "SetProcessAffinityUpdateMode",
    "SetProcessInformation",
    "SetProcessMitigationPolicy",
    "SetProcessPreferredUILanguages",
    "SetProcessWorkingSetSizeEx",
    "SetStdHandleEx",
    "SetThreadDescription",
    "SetThreadErrorMode",
    "SetThreadGroupAffinity",
    "SetThreadIdealProcessorEx",
    "SetThreadInformation",
    "SetThreadPreferredUILanguages",
    "SetThreadStackGuarantee",
    "SetThreadpoolStackInformation",
    "SetThreadpoolThreadMaximum",
    "SetThreadpoolThreadMinimum",
    "SetThreadpoolTimer",
    "SetThreadpoolTimerEx",
    "SetThreadpoolWait",
    "SetThreadpoolWaitEx",
    "SetWaitableTimerEx",
    "SetXStateFeaturesMask",
    "SleepConditionVariableCS",
    "SleepConditionVariableSRW",
    "StartThreadpoolIo",
    "SubmitThreadpoolWork",
    "SystemTimeToTzSpecificLocalTimeEx",
    "TryAcquireSRWLockExclusive",
    "TryAcquireSRWLockShared",
    "TrySubmitThreadpoolCallback",
    "TzSpecificLocalTimeToSystemTimeEx",
    "UnregisterApplicationRecoveryCallback",
    "UnregisterApplicationRestart",
    "UnregisterBadMemoryNotification",
    "UpdateProcThreadAttribute",
    "VerifyScripts",
    "VirtualAllocExNuma",
    "WaitForThreadpoolIoCallbacks",
    "WaitForThreadpoolTimerCallbacks",
    "WaitForThreadpoolWaitCallbacks",
    "WaitForThreadpoolWorkCallbacks",
    "WakeAllConditionVariable",
    "WakeConditionVariable",
    "WerRegisterRuntimeExceptionModule",
    "WerUnregisterRuntimeExceptionModule",
    "Wow64GetThreadContext",
    "Wow64GetThreadSelectorEntry",
    "Wow64SetThreadContext",
    "Wow64SuspendThread",
};

// msvcrt.dll functions that came after Windows XP SP3, besides the names
// ending in "_s" (the checked functions) and "_l" (the locale functions).
const char* const kMsvcrtAfterXp[] = {
    "_aligned_msize",
    "_byteswap_uint64",
    "_byteswap_ulong",
    "_byteswap_ushort",
    "_configthreadlocale",
    "_create_locale",
    "_ctime32",
    "_except_handler4_common",
    "_fclose_nolock",
    "_fflush_nolock",
    "_findfirst32",
    "_findnext32",
    "_fprintf_p",
    "_fread_nolock",
    "_free_locale",
    "_fseek_nolock",
    "_fseeki64",
    "_fseeki64_nolock",
    "_fstat32",
    "_ftell_nolock",
    "_ftelli64",
    "_ftelli64_nolock",
    "_ftime32",
    "_ftol2",
    "_ftol2_sse",
    "_futime32",
    "_fwprintf_p",
    "_fwrite_nolock",
    "_get_current_locale",
    "_get_daylight",
    "_get_doserrno",
    "_get_dstbias",
    "_get_errno",
    "_get_fmode",
    "_get_invalid_parameter_handler",
    "_get_output_format",
    "_get_pgmptr",
    "_get_printf_count_output",
    "_get_timezone",
    "_get_tzname",
    "_get_wpgmptr",
    "_getc_nolock",
    "_gmtime32",
    "_initterm_e",
    "_invalid_parameter_noinfo",
    "_localtime32",
    "_lock_file",
    "_mktime32",
    "_printf_p",
    "_putc_nolock",
    "_recalloc",
    "_set_abort_behavior",
    "_set_doserrno",
    "_set_errno",
    "_set_fmode",
    "_set_invalid_parameter_handler",
    "_set_output_format",
    "_set_printf_count_output",
    "_sprintf_p",
    "_stat32",
    "_swprintf_p",
    "_time32",
    "_ungetc_nolock",
    "_unlock_file",
    "_utime32",
    "_vfprintf_p",
    "_vfwprintf_p",
    "_vprintf_p",
    "_vscprintf_p",
    "_vscwprintf_p",
    "_vsprintf_p",
    "_vswprintf_p",
    "_vwprintf_p",
    "_wassert",
    "_wctime32",
    "_wfindfirst32",
    "_wfindnext32",
    "_wprintf_p",
    "_wstat32",
    "_wutime32",
    "strnlen",
    "wcsnlen",
};

// Libraries Windows XP has not got, by prefix or by name.
const char* const kLibraryPrefixesAfterXp[] = {"api-ms-win-", "ext-ms-win-"};
const char* const kLibrariesAfterXp[] = {
    "avrt.dll",
    "bcrypt.dll",
    "bcryptprimitives.dll",
    "concrt140.dll",
    "d2d1.dll",
    "d3d11.dll",
    "dwmapi.dll",
    "dwrite.dll",
    "dxgi.dll",
    "kernelbase.dll",
    "mfplat.dll",
    "mfreadwrite.dll",
    "msvcp140.dll",
    "msvcp140_1.dll",
    "msvcp140_2.dll",
    "ncrypt.dll",
    "propsys.dll",
    "shcore.dll",
    "tdh.dll",
    "ucrtbase.dll",
    "vcruntime140.dll",
    "vcruntime140_1.dll",
    "wevtapi.dll",
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t length = std::strlen(tail);
  return text.size() > length && text.compare(text.size() - length, length, tail) == 0;
}

template <size_t N>
bool InSorted(const char* const (&names)[N], const std::string& name) {
  return std::binary_search(std::begin(names), std::end(names), name.c_str(),
                            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

template <size_t N>
bool Contains(const char* const (&names)[N], const std::string& name) {
  for (const char* entry : names)
    if (name == entry) return true;
  return false;
}

// Reads the name-or-ordinal entries of one thunk table.
void ReadThunks(const uint8_t* image, DWORD rva, const std::string& library,
                std::vector<Import>* imports) {
  if (rva == 0) return;
  for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(image + rva);
       thunk->u1.AddressOfData != 0; ++thunk) {
    if (thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) {
      imports->push_back({library, "#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal))});
    } else {
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + thunk->u1.AddressOfData);
      imports->push_back({library, reinterpret_cast<const char*>(byName->Name)});
    }
  }
}

}  // namespace

std::vector<Import> ModuleImports(const void* base) {
  std::vector<Import> imports;
  const auto* image = static_cast<const uint8_t*>(base);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return imports;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    return imports;
  const IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
  const DWORD count = nt->OptionalHeader.NumberOfRvaAndSizes;
  if (count > IMAGE_DIRECTORY_ENTRY_IMPORT &&
      directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress != 0) {
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
             image + directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
         entry->Name != 0; ++entry) {
      const std::string library = reinterpret_cast<const char*>(image + entry->Name);
      ReadThunks(image,
                 entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk,
                 library, &imports);
    }
  }
  if (count > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT &&
      directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress != 0) {
    for (auto* entry = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(
             image + directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress);
         entry->DllNameRVA != 0; ++entry) {
      // The oldest form of the record holds addresses, not offsets.
      const DWORD shift = (entry->Attributes.AllAttributes & 1) ? 0 : nt->OptionalHeader.ImageBase;
      const std::string library =
          reinterpret_cast<const char*>(image + (entry->DllNameRVA - shift));
      ReadThunks(image, entry->ImportNameTableRVA - shift, library, &imports);
    }
  }
  return imports;
}

bool MissingOnXp(const Import& import) {
  const std::string library = Lower(import.library);
  for (const char* prefix : kLibraryPrefixesAfterXp)
    if (library.compare(0, std::strlen(prefix), prefix) == 0) return true;
  if (Contains(kLibrariesAfterXp, library)) return true;
  if (library == "kernel32.dll") return InSorted(kKernel32AfterXp, import.function);
  if (library == "msvcrt.dll")
    return EndsWith(import.function, "_s") || EndsWith(import.function, "_l") ||
           InSorted(kMsvcrtAfterXp, import.function);
  return false;
}

}  // namespace fxhost
