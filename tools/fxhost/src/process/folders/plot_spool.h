// The pictures of a folder run's pairs, packed for its report and kept in
// one temporary file until the report is written: memory does not grow with
// the pictures, and an interrupted run leaves no file of them behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "process/report/packed_picture.h"

namespace fxhost {

class PlotSpool {
 public:
  PlotSpool() = default;
  PlotSpool(const PlotSpool&) = delete;
  PlotSpool& operator=(const PlotSpool&) = delete;
  ~PlotSpool() { Close(); }

  // Removes the temporary file; the pictures are gone.
  void Close();

  // Makes the temporary file beside `dest`; false with *error.
  bool Open(const std::string& dest, std::string* error);
  // Packs the SVG file at `path` in as pair `index`'s picture; false,
  // keeping nothing, when it cannot be read. Several threads may add at once.
  bool Add(size_t index, const std::string& path);
  // Pair `index`'s picture; empty when it has none.
  PackedPicture Get(size_t index) const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  uint64_t end_ = 0;
  struct Kept {
    uint64_t offset, bytes;  // of its base64 text in the file
    double width, height;
  };
  std::map<size_t, Kept> where_;
};

}  // namespace fxhost
