// The smallest ELF files the image loader must refuse: a header and nothing after it, for
// another class, machine or file type than a linked 32-bit ARM image. Tests use these rather
// than a host program, whose size depends on how the host build was compiled.
#pragma once

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace sim::test {

static_assert(std::endian::native == std::endian::little, "the headers are written as host structures");

template <typename Header>
std::string bare_elf_header(unsigned char elf_class, uint16_t machine, uint16_t type) {
  Header header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  return {reinterpret_cast<const char *>(&header), sizeof header};
}

// What the host's own programs are: a 64-bit x86-64 executable.
inline std::string x86_64_executable_header() {
  return bare_elf_header<Elf64_Ehdr>(ELFCLASS64, EM_X86_64, ET_EXEC);
}

}  // namespace sim::test
