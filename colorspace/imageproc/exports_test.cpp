// What each colour-space library lets callers link to: the defined, visible symbols of its
// dynamic symbol table.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"

namespace {

// Reads the whole file and walks its section headers for every SHT_DYNSYM table, keeping defined
// symbols that have global or weak binding and default visibility. The names are sorted so the
// comparison does not depend on table order. A short or non-ELF64 file gives an empty list.
std::vector<std::string> exported_symbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  Elf64_Ehdr eh;
  if (f.size() < sizeof eh) return names;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // An index whose header would run past the end of the file gives an all-zero header, whose type
  // SHT_NULL the loop below skips.
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= f.size()) std::memcpy(&sh, f.data() + at, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr dynsym = section(i);
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab = section(dynsym.sh_link);
    // Steps one Elf64_Sym at a time, and the bound leaves out a partial entry at the end of the
    // table.
    for (size_t off = dynsym.sh_offset; off + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
         off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, f.data() + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports, and local bindings cannot be linked against, so neither
      // counts as an export.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) continue;
      names.emplace_back(f.data() + strtab.sh_offset + sym.st_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Exports, TheProxyExportsOnlyFuncVTBL) {
  EXPECT_EQ(exported_symbols(VORN_PROXY_LIBRARY), std::vector<std::string>{"FuncVTBL"});
}

// Exporting nothing must not stop the library from loading, and loading runs its constructor.
TEST(Exports, TheImageProcessingLibraryExportsNothingAndLoads) {
  EXPECT_EQ(exported_symbols(VORN_IMAGEPROC_LIBRARY), std::vector<std::string>{});
  platform::DynamicLibrary lib(VORN_IMAGEPROC_LIBRARY);
  EXPECT_TRUE(lib.loaded()) << lib.error();
}

}  // namespace
