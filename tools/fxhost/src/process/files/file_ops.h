// The file-system operations fxhost process needs, on Linux and Windows:
// what a path names, opening inputs, outputs written to a temporary file
// beside their destination and renamed over it when complete, and the
// removal of those temporary files when the process is killed by a signal
// (Linux) or Ctrl-C or a crash (Windows).
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

enum class PathKind {
  kMissing,    // nothing there (or not reachable)
  kRegular,    // a regular file
  kDirectory,  // a folder
  kOther,      // a device, FIFO, socket or pipe: written into directly
};

// What path names. *error receives the system's reason when it is kMissing.
PathKind KindOf(const std::string& path, std::string* error = nullptr);

// The folder part of a path ("." for none) and the file-name part.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

// Whether path names an existing file that is read-only: on Windows by its
// attribute; elsewhere by its permission bits, which for root means no
// write bit at all (root could write it, but its owner protected it).
bool IsReadOnly(const std::string& path);

// Why a read-only file is not replaced, for "cannot write PATH: ...".
std::string ReadOnlyReason();

// Whether two paths name the same file (also through links or "..").
bool SameFile(const std::string& a, const std::string& b);

// Opens a file for reading; -1 with *error set when it cannot be.
int OpenForReading(const std::string& path, std::string* error);

// Moves an open descriptor back to the file's start.
bool RewindDescriptor(int fd);

// Opens a path that is not a regular file (a device, a FIFO) for writing,
// without creating, truncating or replacing anything.
int OpenDirect(const std::string& path, std::string* error);

// Whether libsndfile must be given a descriptor opened by OpenDirect as a
// stream it cannot seek in: on Windows libsndfile takes every file that is
// not on a disk for a pipe, and refuses to write most containers to one, but
// a character device such as NUL takes bytes in any order.
bool WriteAsStream(int fd);

// Writes up to n bytes; the count written, or -1 with *error (if given)
// set to the system's reason (on Windows the system's own words, such as
// "There is not enough space on the disk", not the C runtime's errno).
int WriteBytes(int fd, const void* data, unsigned n, std::string* error = nullptr);
// Reads up to n bytes; the count read (0 at the end), or -1.
int ReadBytes(int fd, void* data, unsigned n);

// Creates a new, empty temporary file in the folder of dest, named after it,
// registered for removal on a fatal signal. -1 with *error on failure.
int CreateTempBeside(const std::string& dest, std::string* tempPath, std::string* error);

// Starts writing what has been written to a regular file so far out to the
// disk, without waiting, so that the flush before the rename has little left
// to do (Linux; elsewhere nothing).
void StartWriteback(int fd);
// Tells the system that a file is read from start to end (Linux; elsewhere
// nothing).
void ReadSequentially(int fd);

// Flushes an open file to the disk and closes it.
bool SyncAndClose(int fd, std::string* error);
// Closes a descriptor without caring about the result (error paths).
void CloseQuietly(int fd);

// Renames temp over dest, replacing dest if it exists.
bool RenameOver(const std::string& temp, const std::string& dest, std::string* error);

// Removes a temporary file and forgets it for the signal clean-up.
void RemoveTemp(const std::string& path);
// Forgets a temporary file that has been renamed to its destination.
void ForgetTemp(const std::string& path);

// Reads the whole of a (small) file into *data. False with *error when it
// cannot.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* error);

// Writes `data` to path as a whole: to a temporary file renamed over it, or
// directly into a device or FIFO. False with *error when it cannot, or when
// path is a read-only file.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string* error);

// A file written piece by piece as WriteWholeFile writes it whole: Open makes
// the temporary file beside path (or opens a device or FIFO), Write appends,
// Commit renames it over path. Destroyed before Commit, it removes the
// temporary file and leaves path as it was.
class StreamedOutput {
 public:
  StreamedOutput() = default;
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;
  ~StreamedOutput();

  bool Open(const std::string& path, std::string* error);
  // False with *error once a write fails; later writes do nothing.
  bool Write(const char* data, size_t size, std::string* error);
  bool Write(const std::string& text, std::string* error) {
    return Write(text.data(), text.size(), error);
  }
  bool Commit(std::string* error);

 private:
  void Abandon();

  std::string path_;
  std::string temp_;  // empty when writing directly
  int fd_ = -1;
};

// Installs the handlers that remove registered temporary files when the
// process is interrupted or crashes, then let it end as it would have.
void InstallTempCleanup();

// From here on, Ctrl-C and the signals that end a run wait until this
// process has ended: a run that is putting its complete outputs in place
// finishes and reports them (the runs of a folder run's pairs). Under
// Windows, when an interruption is already ending the process, never returns.
void HoldInterrupts();

// Interrupts this process as Ctrl-C does: removes the registered temporary
// files and ends it by the interruption, unless interrupts are held.
void InterruptRun();

// The largest amount of memory fxhost lets one run's buffers take: half the
// physical memory, and no more than the address space and resource limits
// leave. 0 if it cannot be found out.
uint64_t BufferMemoryLimit();

}  // namespace fxhost
