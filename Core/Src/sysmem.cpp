// The heap behind newlib's allocator: from the end of the static data (_end) up to the
// stack reserve below the top of RAM. It is bounded by that reserve, not by the link-time
// _Min_Heap_Size, so standard output's 1 KB buffer fits. Nothing checks at run time that
// the stack stays out of it.

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

// Linker-script symbols: _Min_Stack_Size is absolute, its address is the size.
extern std::uint8_t _end[];
extern std::uint8_t _estack[];
extern std::uint8_t _Min_Stack_Size[];

void *_sbrk(std::ptrdiff_t incr);

}  // extern "C"

namespace {

// The current break; null until the first call.
std::uint8_t *__sbrk_heap_end = nullptr;

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether the break may move by incr and stay within [heap_start, max_heap]. Worked out
// on the room left on either side, so no increment can wrap the address around.
bool break_fits(std::uintptr_t current, std::ptrdiff_t incr, std::uintptr_t heap_start,
                std::uintptr_t max_heap) {
  if (incr >= 0) {
    return static_cast<std::uintptr_t>(incr) <= max_heap - current;
  }
  const std::uintptr_t shrink = static_cast<std::uintptr_t>(-(incr + 1)) + 1u;
  return shrink <= current - heap_start;
}

}  // namespace

extern "C" void *_sbrk(std::ptrdiff_t incr) {
  const std::uintptr_t stack_limit = address(_estack) - address(_Min_Stack_Size);
  const std::uintptr_t max_heap = stack_limit;

  if (__sbrk_heap_end == nullptr) {
    __sbrk_heap_end = _end;
  }
  if (!break_fits(address(__sbrk_heap_end), incr, address(_end), max_heap)) {
    errno = ENOMEM;
    return reinterpret_cast<void *>(-1);
  }
  std::uint8_t *const prev_heap_end = __sbrk_heap_end;
  __sbrk_heap_end += incr;
  return prev_heap_end;
}
