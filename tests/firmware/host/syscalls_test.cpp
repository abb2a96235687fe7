// The C library's questions about its streams, answered for the console on every
// descriptor: a character device that is a terminal, never seekable, never closed, and with
// no input to read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>

extern "C" {
int _read(int file, char *ptr, int len);
int _close(int file);
int _fstat(int file, struct stat *st);
int _isatty(int file);
int _lseek(int file, int ptr, int dir);
}

namespace {

constexpr int kDescriptors[] = {0, 1, 2, 7};

TEST(Syscalls, ReadReportsEndOfInputAndStoresNothing) {
  for (int file : kDescriptors) {
    std::array<char, 8> buffer;
    buffer.fill('#');
    EXPECT_EQ(_read(file, buffer.data(), static_cast<int>(buffer.size())), 0) << file;
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "########") << file;
  }
}

TEST(Syscalls, EveryDescriptorIsAnUnseekableTerminalThatDoesNotClose) {
  for (int file : kDescriptors) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_mode = S_IFREG;
    st.st_size = 1234;
    EXPECT_EQ(_fstat(file, &st), 0) << file;
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFCHR)) << file;
    EXPECT_EQ(st.st_size, 1234) << file << ": only the mode is answered";

    EXPECT_EQ(_isatty(file), 1) << file;
    EXPECT_EQ(_lseek(file, 10, SEEK_SET), 0) << file;
    EXPECT_EQ(_close(file), -1) << file;
  }
}

}  // namespace
