// What the loader would trip over in a plug-in file, found before it is
// handed to the loader: a library cut short (the loader maps its segments
// from the file, and touching a page past the end of a mapped file kills
// the process with SIGBUS), a file that is no library, or one for another
// machine. The headers of ELF and PE files are read, nothing is run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fxhost {

// The reason `head` (the first bytes of a file of fileSize bytes) cannot be
// loaded as a library by this build, or "" when its headers are sound or
// the format is not one checked here (the loader then says why).
std::string LibraryHeadProblem(const unsigned char* head, size_t size, uint64_t fileSize);

// The same for the file at path; "" also when it cannot be read (the loader
// then says why).
std::string LibraryFileProblem(const std::string& path);

}  // namespace fxhost
