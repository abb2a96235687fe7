// The system calls through which newlib's stdio asks about its streams. Console output
// itself (_write) belongs to the main module, beside the UART it drives.
//
// Every descriptor is the console: a character device that is a terminal, so standard
// output comes up line-buffered. Nothing is ever read.

#include <sys/stat.h>

extern "C" {

int _read(int file, char *ptr, int len);
int _close(int file);
int _fstat(int file, struct stat *st);
int _isatty(int file);
int _lseek(int file, int ptr, int dir);

// No input device is wired: report end of input instead of inventing characters.
int _read(int /*file*/, char * /*ptr*/, int /*len*/) { return 0; }

int _close(int /*file*/) { return -1; }

int _fstat(int /*file*/, struct stat *st) {
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int /*file*/) { return 1; }

int _lseek(int /*file*/, int /*ptr*/, int /*dir*/) { return 0; }

}  // extern "C"
