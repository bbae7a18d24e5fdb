/*
 * Lists what a 32-bit module imports by walking the headers of its image in memory. ModuleImports
 * checks the headers, goes through the normal table and then the delay-load table, and hands each
 * library's thunk table to ReadThunks, which appends to one vector. Table positions are offsets
 * from the image base, so `base` must point to a mapped module and not to the raw bytes of its
 * file.
 */
#include "validate/xp_imports.h"

#include <windows.h>

#include <cstdint>

namespace fxhost {

namespace {

// Reads the name-or-ordinal entries of one thunk table.
void ReadThunks(const uint8_t* image, DWORD rva, const std::string& library,
                std::vector<Import>* imports) {
  // Offset 0 means no table; without this return the DOS header would be read as thunks.
  if (rva == 0) return;
  for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(image + rva);
       thunk->u1.AddressOfData != 0; ++thunk) {
    // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 gives "#17".
    if (thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) {
      imports->push_back({library, "#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal))});
    } else {
      // Otherwise the entry is the offset of a record whose name follows a two-byte hint.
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
  // The 64-bit optional header is laid out differently, so such an image gives an empty list, as
  // one without the signatures does.
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    return imports;
  const IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
  const DWORD count = nt->OptionalHeader.NumberOfRvaAndSizes;
  // The header says how many directories it has, so the count is checked before the index is used.
  if (count > IMAGE_DIRECTORY_ENTRY_IMPORT &&
      directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress != 0) {
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
             image + directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
         entry->Name != 0; ++entry) {
      const std::string library = reinterpret_cast<const char*>(image + entry->Name);
      // OriginalFirstThunk comes first because the loader overwrites the table at FirstThunk with
      // resolved addresses.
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

}  // namespace fxhost
