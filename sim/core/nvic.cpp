#include "nvic.h"

#include <array>
#include <span>
#include <string>

namespace sim {
namespace {

// Each bank has eight words; this chip's 85 interrupts use the first three, the rest read as
// zero and ignore writes, as on the chip.
constexpr uint32_t kBankWords = 8;
constexpr uint32_t kIprWords = 60;
enum class Bank { kIser, kIcer, kIspr, kIcpr, kIabr, kIpr, kStir };
struct BankSpec {
  Bank bank;
  const char *name;
  uint32_t offset;
  uint32_t words;
  Access access;
};
constexpr BankSpec kBanks[] = {
    {Bank::kIser, "ISER", 0x000, kBankWords, Access::kReadWrite},
    {Bank::kIcer, "ICER", 0x080, kBankWords, Access::kReadWrite},
    {Bank::kIspr, "ISPR", 0x100, kBankWords, Access::kReadWrite},
    {Bank::kIcpr, "ICPR", 0x180, kBankWords, Access::kReadWrite},
    {Bank::kIabr, "IABR", 0x200, kBankWords, Access::kReadOnly},
    {Bank::kIpr, "IPR", 0x300, kIprWords, Access::kReadWrite},
    {Bank::kStir, "STIR", 0xE00, 1, Access::kWriteOnly},
};
constexpr size_t kRegisterCount = 5 * kBankWords + kIprWords + 1;

struct Table {
  std::array<std::string, kRegisterCount> names;
  std::array<RegisterSpec, kRegisterCount> specs;
  std::array<Bank, kRegisterCount> banks;
  std::array<uint32_t, kRegisterCount> word_in_bank;
};

// Built once: every bank word by its manual name (ISER0 ... IPR59, STIR).
const Table &table() {
  static const Table built = [] {
    Table t;
    size_t i = 0;
    for (const BankSpec &bank : kBanks) {
      for (uint32_t word = 0; word < bank.words; ++word, ++i) {
        t.names[i] = bank.words == 1 ? bank.name : bank.name + std::to_string(word);
        t.banks[i] = bank.bank;
        t.word_in_bank[i] = word;
      }
    }
    i = 0;
    for (const BankSpec &bank : kBanks) {
      for (uint32_t word = 0; word < bank.words; ++word, ++i)
        t.specs[i] = {t.names[i], bank.offset + 4 * word, 0, bank.access, 0xFFFFFFFF, 0};
    }
    return t;
  }();
  return built;
}

}  // namespace

// The block spans the banks; STIR, at offset 0xE00, is routed here by the SCS.
Nvic::Nvic(Log &log, ExceptionController &exceptions)
    : RegisterBlock(log, "NVIC", kBase, 0x3F0, std::span<const RegisterSpec>(table().specs)), exceptions_(exceptions) {}

uint32_t Nvic::bits_word(uint32_t first_irq, bool (ExceptionController::*state)(unsigned) const) const {
  uint32_t word = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t irq = first_irq + bit;
    if (irq < exception::kIrqCount && (exceptions_.*state)(exception::kFirstIrq + irq)) word |= 1u << bit;
  }
  return word;
}

uint32_t Nvic::ipr_word(uint32_t first_irq) const {
  uint32_t word = 0;
  for (uint32_t byte = 0; byte < 4; ++byte) {
    uint32_t irq = first_irq + byte;
    if (irq < exception::kIrqCount) word |= uint32_t{exceptions_.priority_field(exception::kFirstIrq + irq)} << (8 * byte);
  }
  return word;
}

uint32_t Nvic::on_read(size_t index) {
  uint32_t first_irq = 32 * table().word_in_bank[index];
  switch (table().banks[index]) {
    case Bank::kIser:
    case Bank::kIcer: return bits_word(first_irq, &ExceptionController::enabled);
    case Bank::kIspr:
    case Bank::kIcpr: return bits_word(first_irq, &ExceptionController::pending);
    case Bank::kIabr: return bits_word(first_irq, &ExceptionController::active);
    case Bank::kIpr: return ipr_word(4 * table().word_in_bank[index]);
    case Bank::kStir: return 0;  // write-only
  }
  return 0;
}

void Nvic::on_write(size_t index, uint32_t value) {
  const Bank bank = table().banks[index];
  const uint32_t word = table().word_in_bank[index];
  if (bank == Bank::kIabr) {
    apply_write(index, value);  // read-only: warned and ignored
    return;
  }
  if (bank == Bank::kStir) {
    uint32_t irq = value & 0x1FF;
    if (irq < exception::kIrqCount)
      exceptions_.set_pending(exception::kFirstIrq + irq, true);
    else
      warn("STIR names interrupt " + std::to_string(irq) + ", which this chip does not have");
    return;
  }
  if (bank == Bank::kIpr) {
    // Only the bytes written change their interrupt's priority.
    for (uint32_t byte = 0; byte < 4; ++byte) {
      uint32_t irq = 4 * word + byte;
      if (!((write_lanes() >> (8 * byte)) & 0xFFu) || irq >= exception::kIrqCount) continue;
      exceptions_.set_priority_field(exception::kFirstIrq + irq, static_cast<uint8_t>(value >> (8 * byte)));
    }
    return;
  }
  // Set and clear registers act on the bits written as 1; the bytes not written count as 0.
  uint32_t ones = value & write_lanes();
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t irq = 32 * word + bit;
    if (!((ones >> bit) & 1u) || irq >= exception::kIrqCount) continue;
    unsigned n = exception::kFirstIrq + irq;
    switch (bank) {
      case Bank::kIser: exceptions_.set_enabled(n, true); break;
      case Bank::kIcer: exceptions_.set_enabled(n, false); break;
      case Bank::kIspr: exceptions_.set_pending(n, true); break;
      case Bank::kIcpr: exceptions_.set_pending(n, false); break;
      default: break;
    }
  }
}

std::vector<std::pair<std::string, uint32_t>> Nvic::registers() const {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (uint32_t i = 0; i < 3; ++i) out.emplace_back("ISER" + std::to_string(i), bits_word(32 * i, &ExceptionController::enabled));
  for (uint32_t i = 0; i < 3; ++i) out.emplace_back("ISPR" + std::to_string(i), bits_word(32 * i, &ExceptionController::pending));
  for (uint32_t i = 0; i < 3; ++i) out.emplace_back("IABR" + std::to_string(i), bits_word(32 * i, &ExceptionController::active));
  for (uint32_t i = 0; i < (exception::kIrqCount + 3) / 4; ++i) out.emplace_back("IPR" + std::to_string(i), ipr_word(4 * i));
  return out;
}

}  // namespace sim
