// The heap break on the host: this test links sysmem alone, with _estack and
// _Min_Stack_Size defined at link time 64 KiB above the host's _end and 1 KiB, so the
// bounds are those of the firmware's layout, moved.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
extern char _end[];
extern char _estack[];
extern char _Min_Stack_Size[];
void *_sbrk(std::ptrdiff_t incr);
}

namespace {

char *brk_now() { return static_cast<char *>(_sbrk(0)); }

void *failed() { return reinterpret_cast<void *>(-1); }

// One sequence: the break is process state, set on the first call and moved by every other.
TEST(Sbrk, MovesTheBreakBetweenEndAndTheStackReserve) {
  char *const heap_start = _end;
  char *const limit = _estack - reinterpret_cast<std::uintptr_t>(_Min_Stack_Size);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(_Min_Stack_Size), 0x400u);

  EXPECT_EQ(_sbrk(0), heap_start) << "the first call starts the heap at _end";
  EXPECT_EQ(_sbrk(16), heap_start);
  EXPECT_EQ(brk_now(), heap_start + 16);

  const std::ptrdiff_t room = limit - brk_now();
  errno = 0;
  EXPECT_EQ(_sbrk(room + 1), failed()) << "one byte into the stack reserve";
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(brk_now(), heap_start + 16) << "a refused call leaves the break";

  EXPECT_EQ(_sbrk(room), heap_start + 16) << "exactly up to the reserve";
  EXPECT_EQ(brk_now(), limit);
  errno = 0;
  EXPECT_EQ(_sbrk(1), failed());
  EXPECT_EQ(errno, ENOMEM);

  errno = 0;
  EXPECT_EQ(_sbrk(PTRDIFF_MAX), failed()) << "an increment that would wrap the address";
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(_sbrk(-(limit - heap_start) - 1), failed()) << "below the start of the heap";
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(_sbrk(PTRDIFF_MIN), failed());
  EXPECT_EQ(errno, ENOMEM);

  EXPECT_EQ(_sbrk(-(limit - heap_start)), limit) << "giving everything back";
  EXPECT_EQ(brk_now(), heap_start);
}

}  // namespace
