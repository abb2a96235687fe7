#include "cli/register_snapshot.h"

#include <fstream>
#include <stdexcept>

#include "register_dump.h"

namespace sim::cli {

RegisterSnapshot::RegisterSnapshot(Board &board, const std::string &path) : board_(board), path_(path) {
  system_core_clock_ = board.symbol_address("SystemCoreClock", "--registers");
  watch_ = board.processor().on_reach(board.symbol_address("acc_reg_read", "--registers"), [this] { take(); });
}

void RegisterSnapshot::take() {
  board_.processor().remove_watch(watch_);
  nlohmann::ordered_json dump = register_dump(board_.peripherals());
  uint32_t value = 0;
  if (board_.read_word(system_core_clock_, value)) dump["SystemCoreClock"] = value;
  std::ofstream out(path_);
  out << dump.dump(2) << "\n";
  out.flush();
  if (!out) throw std::runtime_error("--registers: writing " + path_ + " failed");
  written_ = true;
}

}  // namespace sim::cli
