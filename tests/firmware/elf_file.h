// Read-only view of an ELF file through libelf: sections, program headers, symbols and the
// bytes at an address, for the checks of the firmware image and of main.o.
#pragma once

#include <gelf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tova_test {

struct ElfSection {
  std::string name;
  uint32_t type;
  uint64_t flags;
  uint64_t address;
  uint64_t size;
  uint64_t alignment;
  std::vector<uint8_t> contents;  // empty for SHT_NOBITS
};

struct ElfSymbol {
  std::string name;  // as stored (mangled for C++)
  std::string demangled;
  uint64_t value;
  uint64_t size;
  unsigned type;     // STT_*
  unsigned binding;  // STB_*
  bool defined;
};

class ElfFile {
 public:
  // Throws std::runtime_error naming the path when the file is missing or not ELF.
  explicit ElfFile(const std::string &path);

  const std::vector<ElfSection> &sections() const { return sections_; }
  const std::vector<GElf_Phdr> &segments() const { return segments_; }
  const std::vector<ElfSymbol> &symbols() const { return symbols_; }

  const ElfSection *section(const std::string &name) const;
  // The first symbol with this exact name, or whose demangled name starts with it and "(".
  const ElfSymbol *symbol(const std::string &name) const;
  // Address of a symbol that must exist; fails with its name otherwise.
  uint64_t address_of(const std::string &name) const;
  // A little-endian word from an allocated section with contents.
  std::optional<uint32_t> word_at(uint64_t address) const;

 private:
  std::vector<ElfSection> sections_;
  std::vector<GElf_Phdr> segments_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace tova_test
