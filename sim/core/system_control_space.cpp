#include "system_control_space.h"

#include "hex.h"
#include "word_access.h"

namespace sim {
namespace {
constexpr uint32_t kIctr = 0x004, kActlr = 0x008, kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C,
                   kMvfr0 = 0xF40, kMvfr1 = 0xF44, kCoreSightIdFirst = 0xFD0;
constexpr uint32_t kIctrValue = 2;  // INTLINESNUM: up to 96 interrupt lines
constexpr uint32_t kMvfr0Value = 0x10110021, kMvfr1Value = 0x11000011;  // single precision FPv4-SP
constexpr uint32_t kStirOffsetInNvic = 0xE00;


bool inside(uint32_t offset, const Peripheral &block) {
  uint32_t start = block.base() - SystemControlSpace::kBase;
  return offset >= start && offset < start + block.size();
}
}  // namespace

void SystemControlSpace::reset() {
  actlr_ = 0;
  fpccr_ = kFpccrReset;
  fpcar_ = 0;
  fpdscr_ = 0;
}

Peripheral *SystemControlSpace::route(uint32_t offset, uint32_t &inner_offset) {
  for (Peripheral *block : {static_cast<Peripheral *>(&systick_), static_cast<Peripheral *>(&nvic_),
                            static_cast<Peripheral *>(&scb_), static_cast<Peripheral *>(&dcb_)}) {
    if (inside(offset, *block)) {
      inner_offset = offset - (block->base() - kBase);
      return block;
    }
  }
  if ((offset & ~3u) == kStir) {
    inner_offset = kStirOffsetInNvic + (offset & 3u);
    return &nvic_;
  }
  return nullptr;
}

uint32_t SystemControlSpace::read(uint32_t offset, unsigned width) {
  uint32_t inner = 0;
  if (Peripheral *block = route(offset, inner)) return block->read(inner, width);
  uint32_t word = 0;
  switch (offset & ~3u) {
    case kIctr: word = kIctrValue; break;
    case kActlr: word = actlr_; break;
    case kFpccr: word = fpccr_; break;
    case kFpcar: word = fpcar_; break;
    case kFpdscr: word = fpdscr_; break;
    case kMvfr0: word = kMvfr0Value; break;
    case kMvfr1: word = kMvfr1Value; break;
    default:
      if (offset < kCoreSightIdFirst) log_.warn("SCS", "read of undefined offset " + hex(offset, 3));
  }
  return extract_part(word, offset, width);
}

void SystemControlSpace::write(uint32_t offset, uint32_t value, unsigned width) {
  uint32_t inner = 0;
  if (Peripheral *block = route(offset, inner)) return block->write(inner, value, width);
  switch (offset & ~3u) {
    case kActlr: actlr_ = merge_part(actlr_, offset, width, value) & 0x307; break;
    case kFpccr: fpccr_ = merge_part(fpccr_, offset, width, value) & 0xC00001FB; break;
    case kFpcar: fpcar_ = merge_part(fpcar_, offset, width, value) & ~7u; break;
    case kFpdscr: fpdscr_ = merge_part(fpdscr_, offset, width, value) & 0x07C00000; break;
    default: log_.warn("SCS", "write to read-only or undefined offset " + hex(offset, 3));
  }
}

std::vector<std::pair<std::string, uint32_t>> SystemControlSpace::registers() const {
  return {{"ACTLR", actlr_}, {"FPCCR", fpccr_}, {"FPCAR", fpcar_}, {"FPDSCR", fpdscr_}};
}

}  // namespace sim
