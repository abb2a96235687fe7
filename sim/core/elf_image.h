// A firmware image as the debugger sees it: the loadable segments at their load addresses
// (what a flash programmer writes) and the symbol table, looked up by demangled base name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A user-facing problem with the image file: missing, unreadable, not a 32-bit ARM ELF.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  uint32_t load_address;  // physical address: where the bytes sit in flash
  uint32_t run_address;   // virtual address
  std::vector<uint8_t> bytes;  // file contents only (p_filesz)
};

struct Symbol {
  std::string name;       // as in the symbol table (possibly mangled)
  std::string base_name;  // demangled, without namespace, class and parameters: "my_wait"
  uint32_t address;       // Thumb bit cleared for functions
  uint32_t size;
  bool is_function;
  bool is_weak;  // weak aliases (the device handlers) lose to the strong name at the same address
};

struct Section {
  std::string name;
  uint32_t address;
  uint32_t size;
};

class ElfImage {
 public:
  // The largest image file read: the flash holds 512 KB, a build with full debug
  // information a few MB.
  static constexpr std::size_t kLargestImageFile = std::size_t{16} << 20;

  // Throws ImageError with a message that names the file and what is wrong with it.
  static ElfImage load(const std::string &path);
  // The same from the bytes of a file; `path` names it in messages.
  static ElfImage parse(std::string bytes, const std::string &path);

  const std::string &path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<Segment> &segments() const { return segments_; }
  const std::vector<Symbol> &symbols() const { return symbols_; }
  const std::vector<Section> &sections() const { return sections_; }

  // First symbol whose exact or demangled base name is `name`; functions are preferred.
  std::optional<Symbol> find(std::string_view name) const;
  std::optional<Section> find_section(std::string_view name) const;
  // The function that contains `address`, if any.
  const Symbol *function_at(uint32_t address) const;

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::vector<Section> sections_;
};

// "_Z7my_waitl" -> "my_wait"; "ns::Cls::fn(int)" -> "fn"; C names stay as they are.
std::string demangled_base_name(const std::string &name);

}  // namespace sim
