/*
 * Inspects the start of a library file and says in words why it cannot be loaded, chiefly when it
 * is cut short or made for another system. LibraryFileProblem reads up to 64 KiB and the file's
 * size, and LibraryHeadProblem picks the ELF or PE check by the first bytes. An empty string means
 * only that no problem was found here: files that cannot be opened or judged are left to the
 * loader and its own message.
 */
#include "host/library_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost {

namespace {

// Little-endian fields; zero past the bytes read.
uint64_t Field(const unsigned char* head, size_t size, uint64_t at, int bytes) {
  uint64_t value = 0;
  // Runs from the last byte to the first, so the bytes 34 12 give 0x1234.
  for (int k = bytes; k-- > 0;) {
    const uint64_t i = at + static_cast<uint64_t>(k);
    value = (value << 8) | (i < size ? head[i] : 0);
  }
  return value;
}

std::string CutShort(uint64_t fileSize, uint64_t needed) {
  return "the file is cut short: it has " + std::to_string(fileSize) +
         " bytes, its headers describe " + std::to_string(needed) + " (an incomplete copy?)";
}

// ELF: the program headers and every segment the loader maps must lie in
// the file, and so must the section headers.
[[maybe_unused]] std::string ElfProblem(const unsigned char* head, size_t size, uint64_t fileSize) {
  // Byte 4 is the ELF class, 2 for 64-bit, which decides the offset and width of the fields below.
  // The caller has made sure of 16 bytes.
  const bool wide = head[4] == 2;
  if (head[5] != 1) return "";  // big-endian: the loader says it is for another machine
  auto f = [&](uint64_t at, int bytes) { return Field(head, size, at, bytes); };
  const uint64_t phoff = wide ? f(32, 8) : f(28, 4);
  const uint64_t shoff = wide ? f(40, 8) : f(32, 4);
  const uint64_t phentsize = f(wide ? 54 : 42, 2);
  const uint64_t phnum = f(wide ? 56 : 44, 2);
  const uint64_t shentsize = f(wide ? 58 : 46, 2);
  const uint64_t shnum = f(wide ? 60 : 48, 2);
  // For a 64-bit file with 9 program headers of 56 bytes at offset 64, the headers need 64 + 504 =
  // 568 bytes. A section header offset of 0 means there is no such table.
  uint64_t needed = phoff + phnum * phentsize;
  if (shoff != 0) needed = std::max(needed, shoff + shnum * shentsize);
  // The file's real size is tested before the number of bytes read: only the first shows that the
  // file is cut short.
  if (needed > fileSize) return CutShort(fileSize, needed);
  if (needed > size) return "";  // headers beyond what was read: left to the loader
  for (uint64_t k = 0; k < phnum; ++k) {
    const uint64_t at = phoff + k * phentsize;
    const uint64_t type = f(at, 4);
    if (type != 1 && type != 2) continue;  // PT_LOAD and PT_DYNAMIC are read from the file
    const uint64_t offset = wide ? f(at + 8, 8) : f(at + 4, 4);
    // This is the size in the file, not in memory, which may be larger because the loader fills
    // the rest with zeros.
    const uint64_t filesz = wide ? f(at + 32, 8) : f(at + 16, 4);
    if (offset + filesz > fileSize) return CutShort(fileSize, offset + filesz);
  }
  return "";
}

// PE: a 32-bit x86 DLL whose sections' raw data lie in the file.
[[maybe_unused]] std::string PeProblem(const unsigned char* head, size_t size, uint64_t fileSize) {
  auto f = [&](uint64_t at, int bytes) { return Field(head, size, at, bytes); };
  // The DOS header keeps the offset of the PE header at 0x3C. The 24 bytes needed there are the
  // 4-byte signature and the 20-byte file header; testing them against `size` first keeps memcmp
  // inside the buffer.
  const uint64_t pe = f(0x3C, 4);
  if (pe + 24 > size || std::memcmp(head + pe, "PE\0\0", 4) != 0)
    return pe + 24 > fileSize ? CutShort(fileSize, pe + 24)
                              : "it is not a Windows library (no PE header)";
  const uint64_t machine = f(pe + 4, 2);
  const uint64_t sections = f(pe + 6, 2);
  const uint64_t optional = f(pe + 20, 2);
  const uint64_t characteristics = f(pe + 22, 2);
  if (machine == 0x8664 || machine == 0xAA64)
    return "it is a 64-bit library; fxhost.exe loads 32-bit (x86) ones";
  // The machine number is written as four hex digits, one per 4-bit group, so 0x1C4 appears as
  // 01C4.
  if (machine != 0x14C) return "it is a library for another processor (machine 0x" +
                               std::string(1, "0123456789ABCDEF"[(machine >> 12) & 15]) +
                               std::string(1, "0123456789ABCDEF"[(machine >> 8) & 15]) +
                               std::string(1, "0123456789ABCDEF"[(machine >> 4) & 15]) +
                               std::string(1, "0123456789ABCDEF"[machine & 15]) + ")";
  if ((characteristics & 0x2000) == 0) return "it is a program, not a library (DLL)";
  // The section table follows the optional header, with 40 bytes per entry. With the PE header at
  // 128 and an optional header of 224 bytes it starts at 376, and five sections end at 576.
  const uint64_t table = pe + 24 + optional;
  if (table + sections * 40 > fileSize) return CutShort(fileSize, table + sections * 40);
  for (uint64_t k = 0; k < sections; ++k) {
    const uint64_t at = table + k * 40;
    // Entries past the bytes read would come back from Field as zeros, so the check ends here.
    if (at + 40 > size) break;
    const uint64_t raw = f(at + 16, 4);
    const uint64_t pointer = f(at + 20, 4);
    // A section without raw data, such as zero-initialised memory, takes no room in the file, so
    // its pointer is ignored.
    if (raw != 0 && pointer + raw > fileSize) return CutShort(fileSize, pointer + raw);
  }
  return "";
}

}  // namespace

std::string LibraryHeadProblem(const unsigned char* head, size_t size, uint64_t fileSize) {
  const bool pe = size >= 2 && head[0] == 'M' && head[1] == 'Z';
  // The length is tested before the bytes are looked at, so an empty or very short file matches
  // neither format.
  const bool elf = size >= 16 && std::memcmp(head, "\x7F" "ELF", 4) == 0;
#if defined(_WIN32)
  if (pe) return PeProblem(head, size, fileSize);
  if (elf) return "it is a Linux library, not a Windows one";
  return "it is not a Windows library (no PE header)";
#else
  if (elf) return ElfProblem(head, size, fileSize);
  if (pe) return "it is a Windows library, not a Linux one";
  return "";  // the loader says what it is not
#endif
}

std::string LibraryFileProblem(const std::string& path) {
  // Enough for the ELF header and program headers, and for a PE file's
  // headers and section table.
  std::vector<unsigned char> head(1 << 16);
  size_t got = 0;
  uint64_t fileSize = 0;
#if defined(_WIN32)
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  LARGE_INTEGER length;
  DWORD n = 0;
  const bool ok = GetFileSizeEx(h, &length) &&
                  ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &n, nullptr);
  CloseHandle(h);
  if (!ok) return "";
  got = n;
  fileSize = static_cast<uint64_t>(length.QuadPart);
#else
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  // A directory or device has no meaningful file size to check against, so it too is left to the
  // loader.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  fileSize = static_cast<uint64_t>(st.st_size);
  // read may deliver less than asked, so it is repeated until the buffer is full, the file ends or
  // an error occurs. Whatever was read by then is examined.
  while (got < head.size()) {
    const ssize_t n = read(fd, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
#endif
  return LibraryHeadProblem(head.data(), got, fileSize);
}

}  // namespace fxhost
