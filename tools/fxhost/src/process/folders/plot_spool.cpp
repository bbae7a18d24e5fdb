/*
 * Packs SVG pictures and appends their base64 text back to back in one temporary file, with a map
 * in memory from pair index to offset, length and picture size. Open comes first; Add then appends
 * and Get reads back through the same descriptor. One mutex keeps each seek together with its
 * transfer and guards the map and the end offset.
 */
#include "process/folders/plot_spool.h"

#include <fcntl.h>

#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "process/files/file_ops.h"

namespace fxhost {

namespace {

#if defined(_WIN32)
bool SeekTo(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
}
int ReadSome(int fd, char* data, unsigned n) { return _read(fd, data, n); }
#else
bool SeekTo(int fd, uint64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }
int ReadSome(int fd, char* data, unsigned n) { return static_cast<int>(read(fd, data, n)); }
#endif

// Moves n bytes at the descriptor's position by `step` (a read or a write of
// up to 1 MB that returns the count moved); false if one moves none.
template <class Bytes, class Step>
bool Whole(Bytes* data, uint64_t n, Step step) {
  while (n > 0) {
    const unsigned chunk = static_cast<unsigned>(n < (1u << 20) ? n : (1u << 20));
    const int moved = step(data, chunk);
    // Zero is end of file on a read; without this test the loop would never end.
    if (moved <= 0) return false;
    data += moved;
    n -= static_cast<uint64_t>(moved);
  }
  return true;
}

bool ReadExactly(int fd, char* data, uint64_t n) {
  return Whole(data, n, [fd](char* at, unsigned size) { return ReadSome(fd, at, size); });
}

bool WriteExactly(int fd, const char* data, size_t n) {
  return Whole(data, n, [fd](const char* at, unsigned size) { return WriteBytes(fd, at, size); });
}

}  // namespace

void PlotSpool::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The destructor calls this again after an explicit Close, and then stops here.
  if (fd_ < 0) return;
  CloseQuietly(fd_);
  RemoveTemp(path_);
  fd_ = -1;
  where_.clear();
}

bool PlotSpool::Open(const std::string& dest, std::string* error) {
  fd_ = CreateTempBeside(dest, &path_, error);
  return fd_ >= 0;
}

bool PlotSpool::Add(size_t index, const std::string& path) {
  std::string error;
  const int in = OpenForReading(path, &error);
  if (in < 0) return false;
  std::string svg;
  char buffer[1 << 16];
  int got = 0;
  while ((got = ReadSome(in, buffer, sizeof buffer)) > 0) svg.append(buffer, static_cast<size_t>(got));
  CloseQuietly(in);
  if (got < 0) return false;
  const PackedPicture picture = PackPicture(svg);
  if (picture.empty()) return false;
  const std::string& data = picture.base64;
  // Reading and packing are done before the lock, so threads wait for each other only while
  // appending.
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !SeekTo(fd_, end_) || !WriteExactly(fd_, data.data(), data.size())) return false;
  // Recorded only after a full write: with end_ at 1000, 400 bytes are kept at 1000 and the next
  // go to 1400. After a failed write end_ stays, so the next Add overwrites the partial text.
  where_[index] = {end_, data.size(), picture.width, picture.height};
  end_ += data.size();
  return true;
}

PackedPicture PlotSpool::Get(size_t index) const {
  PackedPicture picture;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = where_.find(index);
  if (found == where_.end()) return picture;
  const Kept& kept = found->second;
  std::string data(static_cast<size_t>(kept.bytes), '\0');
  if (!SeekTo(fd_, kept.offset) || !ReadExactly(fd_, &data[0], data.size())) return picture;
  // Filled in only after a full read, so a failed one returns the default picture.
  picture.base64 = std::move(data);
  picture.width = kept.width;
  picture.height = kept.height;
  return picture;
}

}  // namespace fxhost
