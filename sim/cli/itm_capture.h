// --itm: what the program writes to ITM stimulus port 0, as a SWO viewer shows it: the payload
// bytes in order, little-endian, one, two or four per write as the program wrote them.
#pragma once

#include <fstream>
#include <string>

#include "board.h"

namespace sim::cli {

class ItmCapture {
 public:
  ItmCapture(Board &board, const std::string &path);
  ItmCapture(const ItmCapture &) = delete;
  ItmCapture &operator=(const ItmCapture &) = delete;

  // Flushes the file; throws when any write to it failed.
  void finish();

 private:
  std::string path_;
  std::ofstream out_;
};

}  // namespace sim::cli
