#include "elf_file.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tova_test {
namespace {

std::string demangle(const char *name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

struct ElfHandle {
  int fd;
  Elf *elf;
  ~ElfHandle() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

ElfFile::ElfFile(const std::string &path) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf: wrong version");
  ElfHandle handle{open(path.c_str(), O_RDONLY), nullptr};
  if (handle.fd < 0) {
    throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) +
                             "); build the firmware first (make firmware)");
  }
  handle.elf = elf_begin(handle.fd, ELF_C_READ, nullptr);
  if (!handle.elf || elf_kind(handle.elf) != ELF_K_ELF) {
    throw std::runtime_error(path + ": not an ELF file");
  }
  size_t names_index = 0;
  elf_getshdrstrndx(handle.elf, &names_index);

  size_t segment_count = 0;
  elf_getphdrnum(handle.elf, &segment_count);
  for (size_t i = 0; i < segment_count; ++i) {
    GElf_Phdr header;
    if (gelf_getphdr(handle.elf, static_cast<int>(i), &header)) segments_.push_back(header);
  }

  for (Elf_Scn *scn = elf_nextscn(handle.elf, nullptr); scn; scn = elf_nextscn(handle.elf, scn)) {
    GElf_Shdr header;
    gelf_getshdr(scn, &header);
    ElfSection section{elf_strptr(handle.elf, names_index, header.sh_name), header.sh_type,
                       header.sh_flags, header.sh_addr, header.sh_size,
                       header.sh_addralign, {}};
    Elf_Data *data = elf_getdata(scn, nullptr);
    if (header.sh_type != SHT_NOBITS && data && data->d_buf) {
      const auto *bytes = static_cast<const uint8_t *>(data->d_buf);
      section.contents.assign(bytes, bytes + data->d_size);
    }
    if (header.sh_type == SHT_SYMTAB && data) {
      const size_t count = header.sh_size / header.sh_entsize;
      for (size_t i = 1; i < count; ++i) {
        GElf_Sym sym;
        gelf_getsym(data, static_cast<int>(i), &sym);
        const char *name = elf_strptr(handle.elf, header.sh_link, sym.st_name);
        if (!name || !*name) continue;
        symbols_.push_back({name, demangle(name), sym.st_value, sym.st_size,
                            GELF_ST_TYPE(sym.st_info), GELF_ST_BIND(sym.st_info),
                            sym.st_shndx != SHN_UNDEF});
      }
    }
    sections_.push_back(std::move(section));
  }
}

const ElfSection *ElfFile::section(const std::string &name) const {
  for (const auto &s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ElfSymbol *ElfFile::symbol(const std::string &name) const {
  for (const auto &s : symbols_) {
    if (s.name == name || s.demangled.rfind(name + "(", 0) == 0) return &s;
  }
  return nullptr;
}

uint64_t ElfFile::address_of(const std::string &name) const {
  const ElfSymbol *s = symbol(name);
  if (!s || !s->defined) throw std::runtime_error("symbol " + name + " is not defined");
  return s->value;
}

std::optional<uint32_t> ElfFile::word_at(uint64_t address) const {
  for (const auto &s : sections_) {
    if (!(s.flags & SHF_ALLOC) || s.contents.empty()) continue;
    if (address >= s.address && address + 4 <= s.address + s.contents.size()) {
      const uint8_t *p = &s.contents[address - s.address];
      return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
  }
  return std::nullopt;
}

}  // namespace tova_test
