// libFuzzer target: the firmware image loader on arbitrary bytes. Every input loads or is
// refused with an ImageError; a loaded image's segments lie within the input, and looking
// up its symbols is safe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/elf_image.h"

namespace {

void require(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "elf_image_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const sim::ElfImage image = sim::ElfImage::parse(std::string(reinterpret_cast<const char *>(data), size), "fuzz.elf");
    for (const sim::Segment &segment : image.segments()) {
      require(!segment.bytes.empty() && segment.bytes.size() <= size, "a segment holds more than the file");
    }
    for (const sim::Symbol &symbol : image.symbols()) {
      require(image.find(symbol.name).has_value(), "a listed symbol is not found by its name");
      (void)image.function_at(symbol.address);
    }
    (void)image.find_section(".text");
  } catch (const sim::ImageError &) {
  }
  return 0;
}
