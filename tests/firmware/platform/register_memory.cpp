#include "register_memory.h"

#include "stm32f4xx.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform_test {

namespace {

struct Window {
  uintptr_t start;
  size_t length;
};

// APB1 through AHB1 (RCC and FLASH end below 0x40024000), and the whole SCS page where the
// host build places it (SCS_BASE).
constexpr Window kWindows[] = {{0x40000000u, 0x24000u}, {SCS_BASE, 0x1000u}};

void map_once() {
  static bool mapped = false;
  if (mapped) return;
  for (const Window& w : kWindows) {
    void* p = mmap(reinterpret_cast<void*>(w.start), w.length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void*>(w.start)) {
      throw std::runtime_error("cannot map register memory at " + std::to_string(w.start));
    }
  }
  mapped = true;
}

}  // namespace

void clear_register_memory() {
  map_once();
  for (const Window& w : kWindows) std::memset(reinterpret_cast<void*>(w.start), 0, w.length);
}

}  // namespace platform_test
