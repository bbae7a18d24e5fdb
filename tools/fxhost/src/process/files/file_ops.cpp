#include "process/files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "common/text_format.h"
#if defined(_WIN32)
#include "common/utf8.h"
#include "host/subprocess.h"
#endif

namespace fxhost {

namespace {

// ---------------------------------------------------------------- the registry
// Temporary outputs not yet renamed, for the handlers that run when the
// process is killed. Slots are claimed atomically, so that runs on several
// threads may share it; the handlers only read paths marked complete.
// On Windows a path is kept as the wide name the handlers pass to
// DeleteFileW, so that they convert nothing.
constexpr int kMaxTemps = 256;
constexpr int kTempPathSize = 4096;
#if defined(_WIN32)
using TempName = std::wstring;
TempName NameOf(const std::string& path) { return WidePath(path); }
#else
using TempName = std::string;
TempName NameOf(const std::string& path) { return path; }
#endif
TempName::value_type g_tempPaths[kMaxTemps][kTempPathSize];
std::atomic<int> g_tempState[kMaxTemps];  // 0 free, 1 being written, 2 registered

void RegisterTemp(const std::string& path) {
  const TempName name = NameOf(path);
  if (name.size() >= static_cast<size_t>(kTempPathSize)) return;
  for (int i = 0; i < kMaxTemps; ++i) {
    int expected = 0;
    if (!g_tempState[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_tempPaths[i], name.c_str(), (name.size() + 1) * sizeof name[0]);
    g_tempState[i].store(2);
    return;
  }
}

void UnregisterTemp(const std::string& path) {
  const TempName name = NameOf(path);
  for (int i = 0; i < kMaxTemps; ++i) {
    if (g_tempState[i].load() == 2 && name == g_tempPaths[i]) {
      g_tempState[i].store(0);
      return;
    }
  }
}

#if defined(_WIN32)
void RemoveRegisteredTemps() {
  for (int i = 0; i < kMaxTemps; ++i)
    if (g_tempState[i].load() == 2) DeleteFileW(g_tempPaths[i]);
}

// An interruption comes on a thread of its own (the console's, or the stop
// request's) while the run may be putting its outputs in place: one state,
// changed atomically, decides which of the two goes on.
enum InterruptState { kRunning, kHeld, kEnding };
std::atomic<int> g_interruptState{kRunning};

// Held from making a temporary file until it is registered, and by the
// interruption from removing the registered files until the process ends:
// no file is made that the interruption does not know of.
std::mutex g_tempsMutex;

// Ctrl-C and Ctrl-Break interrupt the run; closing the console (or logging
// off) removes the temporary files, then lets the next handler end the
// process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterruptRun();
    return TRUE;
  }
  RemoveRegisteredTemps();
  return FALSE;
}

// A crash (in the plug-in or here): remove them, then let it end as a crash,
// through the filter installed before this one if there is one (a child run
// of fxhost ends with the exception code as its exit status).
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  RemoveRegisteredTemps();
  return g_previousFilter != nullptr ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

std::string WindowsErrorText(DWORD code) {
  const std::string message = SystemErrorText(code);
  return message.empty() ? "error " + std::to_string(code) : message;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }
#else
// The signals that interrupt a run.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

void RemoveTempsAndDie(int signal) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (g_tempState[i].load() == 2) unlink(g_tempPaths[i]);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

size_t LastSeparator(const std::string& path) { return path.rfind('/'); }
#endif

}  // namespace

// ---------------------------------------------------------------- paths

std::string DirName(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
#if defined(_WIN32)
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
#endif
  return path.substr(0, slash);
}

namespace {
// The name of a temporary file beside dest: in its folder, hidden, after it.
std::string TempStem(const std::string& dest) {
  const size_t slash = LastSeparator(dest);
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  return dest.substr(0, name) + "." + dest.substr(name) + ".";
}
}  // namespace

std::string BaseName(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if defined(_WIN32)

PathKind KindOf(const std::string& path, std::string* error) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (error != nullptr)
      *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? "No such file or directory"
                   : WindowsErrorText(code);
    return PathKind::kMissing;
  }
  PathKind kind = PathKind::kOther;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    kind = GetFileInformationByHandle(h, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? PathKind::kDirectory
               : PathKind::kRegular;
  }
  CloseHandle(h);
  return kind;
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0 && GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (identify(a, &ia) && identify(b, &ib))
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  wchar_t fa[MAX_PATH * 4], fb[MAX_PATH * 4];
  if (_wfullpath(fa, Widen(a).c_str(), MAX_PATH * 4) == nullptr ||
      _wfullpath(fb, Widen(b).c_str(), MAX_PATH * 4) == nullptr)
    return a == b;
  return lstrcmpiW(fa, fb) == 0;
}

namespace {
// Opens an existing file as a C runtime descriptor, for libsndfile.
int OpenExisting(const std::string& path, DWORD access, int mode, std::string* error) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = WindowsErrorText(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), mode | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *error = "cannot open a descriptor for it";
  }
  return fd;
}
}  // namespace

int OpenForReading(const std::string& path, std::string* error) {
  return OpenExisting(path, GENERIC_READ, _O_RDONLY, error);
}

int OpenDirect(const std::string& path, std::string* error) {
  return OpenExisting(path, GENERIC_WRITE, _O_WRONLY, error);
}

bool RewindDescriptor(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

int WriteBytes(int fd, const void* data, unsigned n, std::string* error) {
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data, n, &written, nullptr)) {
    if (error != nullptr) *error = WindowsErrorText(GetLastError());
    return -1;
  }
  return static_cast<int>(written);
}

int ReadBytes(int fd, void* data, unsigned n) { return _read(fd, data, n); }

bool WriteAsStream(int fd) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_CHAR;
}

int CreateTempBeside(const std::string& dest, std::string* tempPath, std::string* error) {
  // Shared for deletion, so that the clean-up handlers can remove it while
  // it is open; the name is made unique by the process id, a counter and the
  // clock, and CREATE_NEW never takes over an existing file.
  static std::atomic<unsigned> counter{0};
  const std::string stem = TempStem(dest);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%lx%x%lx", GetCurrentProcessId(), counter++,
                  GetTickCount());
    const std::string candidate = stem + suffix;
    std::lock_guard<std::mutex> made(g_tempsMutex);
    HANDLE h = CreateFileW(WidePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *error = WindowsErrorText(GetLastError());
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(WidePath(candidate).c_str());
      *error = "cannot open a descriptor for it";
      return -1;
    }
    RegisterTemp(candidate);
    *tempPath = candidate;
    return fd;
  }
  *error = "cannot find a free temporary name";
  return -1;
}

void StartWriteback(int) {}
void ReadSequentially(int) {}

bool SyncAndClose(int fd, std::string* error) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Devices and pipes have nothing to flush to a disk.
  if (GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) {
    *error = WindowsErrorText(GetLastError());
    _close(fd);
    return false;
  }
  if (_close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

void CloseQuietly(int fd) { _close(fd); }

bool RenameOver(const std::string& temp, const std::string& dest, std::string* error) {
  if (!MoveFileExW(WidePath(temp).c_str(), WidePath(dest).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = WindowsErrorText(GetLastError());
    return false;
  }
  UnregisterTemp(temp);
  return true;
}

void RemoveTemp(const std::string& path) {
  DeleteFileW(WidePath(path).c_str());
  UnregisterTemp(path);
}

void HoldInterrupts() {
  int running = kRunning;
  if (!g_interruptState.compare_exchange_strong(running, kHeld) && running == kEnding)
    Sleep(INFINITE);  // the interruption removes the outputs and ends the process
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptRun() {
  int running = kRunning;
  // Held, the run finishes; already ending, the thread that ends it does.
  if (!g_interruptState.compare_exchange_strong(running, kEnding)) return;
  g_tempsMutex.lock();
  RemoveRegisteredTemps();
  ExitProcess(kControlCExit);
}

void InstallTempCleanup() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(OnCrash);
  if (previous != OnCrash) g_previousFilter = previous;
}

uint64_t BufferMemoryLimit() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  // A 32-bit process has its own address space to fit the buffers in.
  uint64_t limit = status.ullTotalPhys / 2;
  if (status.ullAvailVirtual < limit) limit = status.ullAvailVirtual;
  return limit;
}

#else  // POSIX

PathKind KindOf(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return PathKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

namespace {
// The absolute path of a file that may not exist yet: its folder resolved.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (realpath(DirName(path).c_str(), resolved) != nullptr)
    return std::string(resolved) + "/" + BaseName(path);
  return path;
}
}  // namespace

bool IsReadOnly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return access(path.c_str(), W_OK) != 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return Canonical(a) == Canonical(b);
}

int OpenForReading(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

int OpenDirect(const std::string& path, std::string* error) {
  // No O_CREAT, no O_TRUNC: the device or FIFO is written into as it is.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

bool RewindDescriptor(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

int WriteBytes(int fd, const void* data, unsigned n, std::string* error) {
  const ssize_t written = write(fd, data, n);
  if (written < 0 && error != nullptr) *error = std::strerror(errno);
  return static_cast<int>(written);
}

int ReadBytes(int fd, void* data, unsigned n) { return static_cast<int>(read(fd, data, n)); }

bool WriteAsStream(int) { return false; }  // libsndfile seeks in devices and knows FIFOs

int CreateTempBeside(const std::string& dest, std::string* tempPath, std::string* error) {
  std::string temp = TempStem(dest) + "XXXXXX";
  // The signals wait until the file is registered, so that their handler
  // removes it.
  const sigset_t stop = StopSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stop, &before);
  const int fd = mkstemp(&temp[0]);
  if (fd >= 0) RegisterTemp(temp);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);  // a new file's usual permissions, not mkstemp's 0600
  *tempPath = temp;
  return fd;
}

void StartWriteback(int fd) {
  // The whole file: its pages already on their way are left alone. Fails
  // harmlessly on what is not a regular file.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void ReadSequentially(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool SyncAndClose(int fd, std::string* error) {
  struct stat st;
  // Only a regular file has a disk to be flushed to; fsync fails on a FIFO.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) {
    *error = std::strerror(errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

void CloseQuietly(int fd) { close(fd); }

bool RenameOver(const std::string& temp, const std::string& dest, std::string* error) {
  if (std::rename(temp.c_str(), dest.c_str()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  UnregisterTemp(temp);
  return true;
}

void RemoveTemp(const std::string& path) {
  unlink(path.c_str());
  UnregisterTemp(path);
}

void InstallTempCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    std::signal(signal, RemoveTempsAndDie);
}

void HoldInterrupts() {
  const sigset_t held = StopSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void InterruptRun() { kill(getpid(), SIGINT); }  // held (blocked), it is never delivered

uint64_t BufferMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t limit = pages > 0 && pageSize > 0
                       ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2
                       : 0;
  struct rlimit rl;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      // What is already mapped (the program, the plug-in) counts against it.
      const uint64_t room = static_cast<uint64_t>(rl.rlim_cur) / 2;
      if (limit == 0 || room < limit) limit = room;
    }
  }
  if (sizeof(void*) == 4 && (limit == 0 || limit > (1ull << 30))) limit = 1ull << 30;
  return limit;
}

#endif

void ForgetTemp(const std::string& path) { UnregisterTemp(path); }

std::string ReadOnlyReason() {
  return "it is read-only, and fxhost does not replace a read-only file; make it writable or "
         "choose another path";
}

bool ReadWholeFile(const std::string& path, std::string* data, std::string* error) {
  const int fd = OpenForReading(path, error);
  if (fd < 0) return false;
  data->clear();
  char chunk[65536];
  for (;;) {
    const int n = ReadBytes(fd, chunk, sizeof chunk);
    if (n < 0) {
      *error = std::strerror(errno);
      CloseQuietly(fd);
      return false;
    }
    if (n == 0) break;
    data->append(chunk, static_cast<size_t>(n));
  }
  CloseQuietly(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data, std::string* error) {
  StreamedOutput output;
  return output.Open(path, error) && output.Write(data, error) && output.Commit(error);
}

StreamedOutput::~StreamedOutput() { Abandon(); }

void StreamedOutput::Abandon() {
  if (fd_ >= 0) CloseQuietly(fd_);
  fd_ = -1;
  if (!temp_.empty()) RemoveTemp(temp_);
  temp_.clear();
}

bool StreamedOutput::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  if (IsReadOnly(path)) {
    *error = ReadOnlyReason();
    return false;
  }
  const bool direct = KindOf(path) == PathKind::kOther;
  fd_ = direct ? OpenDirect(path, error) : CreateTempBeside(path, &temp_, error);
  return fd_ >= 0;
}

bool StreamedOutput::Write(const char* data, size_t size, std::string* error) {
  if (fd_ < 0) {
    if (error->empty()) *error = "not open for writing";
    return false;
  }
  for (size_t done = 0; done < size;) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 20));
    const int n = WriteBytes(fd_, data + done, chunk, error);
    if (n <= 0) {
      if (n == 0) *error = "nothing could be written";
      Abandon();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool StreamedOutput::Commit(std::string* error) {
  if (fd_ < 0) {
    if (error->empty()) *error = "not open for writing";
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (!SyncAndClose(fd, error) || (!temp_.empty() && !RenameOver(temp_, path_, error))) {
    Abandon();
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace fxhost
