#include "nvic.h"

#include "hex.h"
#include "word_access.h"

namespace sim {
namespace {
constexpr uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200, kIpr = 0x300;
constexpr uint32_t kBankSize = 0x20;  // eight words per bank; this chip uses three
constexpr uint32_t kIprEnd = kIpr + 0xF0;
constexpr uint32_t kStir = 0xE00;

}  // namespace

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

uint32_t Nvic::read(uint32_t offset, unsigned width) {
  uint32_t word_offset = offset & ~3u;
  auto bank_irq = [&](uint32_t bank) { return (word_offset - bank) * 8; };
  uint32_t word = 0;
  if (word_offset >= kIser && word_offset < kIser + kBankSize)
    word = bits_word(bank_irq(kIser), &ExceptionController::enabled);
  else if (word_offset >= kIcer && word_offset < kIcer + kBankSize)
    word = bits_word(bank_irq(kIcer), &ExceptionController::enabled);
  else if (word_offset >= kIspr && word_offset < kIspr + kBankSize)
    word = bits_word(bank_irq(kIspr), &ExceptionController::pending);
  else if (word_offset >= kIcpr && word_offset < kIcpr + kBankSize)
    word = bits_word(bank_irq(kIcpr), &ExceptionController::pending);
  else if (word_offset >= kIabr && word_offset < kIabr + kBankSize)
    word = bits_word(bank_irq(kIabr), &ExceptionController::active);
  else if (word_offset >= kIpr && word_offset < kIprEnd)
    word = ipr_word(word_offset - kIpr);
  else if (word_offset == kStir)
    word = 0;  // write-only
  else
    log_.warn("NVIC", "read of undefined offset " + hex(offset, 3));
  return extract_part(word, offset, width);
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned width) {
  uint32_t word_offset = offset & ~3u;
  uint32_t word = merge_part(0, offset, width, value);
  auto for_each_set_bit = [&](uint32_t bank, auto action) {
    uint32_t first = (word_offset - bank) * 8;
    for (uint32_t bit = 0; bit < 32; ++bit)
      if ((word >> bit) & 1u && first + bit < exception::kIrqCount) action(exception::kFirstIrq + first + bit);
  };
  if (word_offset >= kIser && word_offset < kIser + kBankSize) {
    for_each_set_bit(kIser, [&](unsigned n) { exceptions_.set_enabled(n, true); });
  } else if (word_offset >= kIcer && word_offset < kIcer + kBankSize) {
    for_each_set_bit(kIcer, [&](unsigned n) { exceptions_.set_enabled(n, false); });
  } else if (word_offset >= kIspr && word_offset < kIspr + kBankSize) {
    for_each_set_bit(kIspr, [&](unsigned n) { exceptions_.set_pending(n, true); });
  } else if (word_offset >= kIcpr && word_offset < kIcpr + kBankSize) {
    for_each_set_bit(kIcpr, [&](unsigned n) { exceptions_.set_pending(n, false); });
  } else if (word_offset >= kIabr && word_offset < kIabr + kBankSize) {
    log_.warn("NVIC", "write to the read-only active bits IABR");
  } else if (word_offset >= kIpr && word_offset < kIprEnd) {
    // Priority bytes may be written one at a time.
    uint32_t first = word_offset - kIpr;
    for (uint32_t byte = 0; byte < 4; ++byte) {
      uint32_t in_word = (offset & 3u);
      if (byte < in_word || byte >= in_word + width) continue;
      if (first + byte < exception::kIrqCount)
        exceptions_.set_priority_field(exception::kFirstIrq + first + byte, static_cast<uint8_t>(word >> (8 * byte)));
    }
  } else if (word_offset == kStir) {
    uint32_t irq = value & 0x1FF;
    if (irq < exception::kIrqCount)
      exceptions_.set_pending(exception::kFirstIrq + irq, true);
    else
      log_.warn("NVIC", "STIR names interrupt " + std::to_string(irq) + ", which this chip does not have");
  } else {
    log_.warn("NVIC", "write to undefined offset " + hex(offset, 3));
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
