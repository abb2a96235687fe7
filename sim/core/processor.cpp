#include "processor.h"

#include "hex.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace sim {
namespace {

constexpr uint32_t kPageSize = 1024;  // Unicorn's page on ARM; also the chip's peripheral stride
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrStackAligned = 1u << 9;
constexpr uint32_t kXpsrIpsrMask = 0x1FF;
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kControlFpca = 1u << 2;
constexpr uint32_t kBasicFrameWords = 8;
constexpr uint32_t kExtendedFrameWords = 26;  // + s0-s15, FPSCR and a reserved word
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kExcReturnNoFpBit = 1u << 4;
// Unicorn's exception numbers (the QEMU core's EXCP_* values) as the interrupt hook sees them.
constexpr uint32_t kUcUndefined = 1, kUcSvc = 2, kUcPrefetchAbort = 3, kUcDataAbort = 4, kUcBreakpoint = 7,
                   kUcExceptionExit = 8, kUcNoCoprocessor = 17, kUcInvalidState = 18, kUcStackOverflow = 19,
                   kUcUnaligned = 22;
// Back-to-back runs of one block before it is examined as a possible endless loop.
constexpr uint32_t kLoopRepeats = 1000;

bool is_32bit_thumb(uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

uint16_t halfword_at(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

const char *halt_kind_name(HaltKind kind) {
  switch (kind) {
    case HaltKind::kErrorHandler: return "Error_Handler";
    case HaltKind::kDefaultHandler: return "Default_Handler";
    case HaltKind::kFaultHandler: return "fault handler loop";
    case HaltKind::kMaskedLoop: return "endless loop with interrupts masked";
    case HaltKind::kEndlessLoop: return "endless loop";
    case HaltKind::kLockup: return "lockup";
    case HaltKind::kSleepForever: return "sleep with no wake-up source";
  }
  return "?";
}

// A peripheral's window on the bus, handed to Unicorn's MMIO callbacks.
struct Processor::MmioWindow {
  Processor *processor;
  Peripheral *peripheral;
  uint32_t page_base;  // window start: the model's base rounded down to a page
};

Processor::Processor(Clock &clock, Log &log, const ClockTree &clocks)
    : clock_(clock),
      log_(log),
      clocks_(clocks),
      flash_(kFlashSize, 0xFF),
      sram_(kSramSize, 0),
      systick_(clock, log, clocks, exceptions_),
      nvic_(log, exceptions_),
      scb_(log, exceptions_),
      scs_(log, systick_, nvic_, scb_),
      block_counts_(kFlashSize / 2, 0),
      watch_flags_(kFlashSize / 2, 0) {
  // Boot from flash: the chip shows flash at 0 as well as at its own address.
  cpu_.map_host_memory(0, flash_, UC_PROT_READ | UC_PROT_EXEC);
  cpu_.map_host_memory(kFlashBase, flash_, UC_PROT_READ | UC_PROT_EXEC);
  cpu_.map_host_memory(kSramBase, sram_, UC_PROT_ALL);
  attach(scs_);
  scb_.on_reset_request([this] {
    reset_requested_ = true;
    request_stop();
  });
  uc_hook hook;
  check_uc(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&block_hook), this, 1, 0),
           "add the block hook");
  check_uc(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&interrupt_hook), this, 1, 0),
           "add the interrupt hook");
  check_uc(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&unmapped_hook), this, 1, 0),
           "add the bus error hook");
}

Processor::~Processor() = default;

void Processor::load(const ElfImage &image) {
  std::fill(flash_.begin(), flash_.end(), 0xFF);  // erased flash
  std::fill(block_counts_.begin(), block_counts_.end(), 0);
  for (const Segment &segment : image.segments()) {
    uint64_t start = segment.load_address;
    uint64_t end = start + segment.bytes.size();
    if (start < kFlashBase || end > uint64_t{kFlashBase} + kFlashSize)
      throw ImageError(image.path() + ": a loadable segment at " + hex(segment.load_address) +
                       " lies outside the 512 KB of flash at 0x08000000; check the linker script");
    std::memcpy(flash_.data() + (start - kFlashBase), segment.bytes.data(), segment.bytes.size());
  }
  image_ = &image;
  uc_ctl_remove_cache(cpu_.engine(), 0, 0xFFFFFFFF);
}

void Processor::patch_flash(uint32_t address, std::span<const uint8_t> bytes) {
  uint32_t offset = address - kFlashBase;
  if (offset >= kFlashSize || bytes.size() > kFlashSize - offset)
    throw std::out_of_range("patch at " + hex(address) + " lies outside flash");
  std::memcpy(flash_.data() + offset, bytes.data(), bytes.size());
  std::fill(block_counts_.begin(), block_counts_.end(), 0);  // a patched block may start before the patch
  uc_ctl_remove_cache(cpu_.engine(), address, address + bytes.size());
}

void Processor::fill_sram(uint64_t seed) {
  std::mt19937_64 generator(seed ^ 0x5352414D);  // "SRAM"
  for (size_t i = 0; i < sram_.size(); i += 8) {
    uint64_t word = generator();
    std::memcpy(sram_.data() + i, &word, std::min<size_t>(8, sram_.size() - i));
  }
}

void Processor::attach(Peripheral &peripheral) {
  uint32_t page_base = peripheral.base() & ~(kPageSize - 1);
  uint32_t end = peripheral.base() + peripheral.size();
  uint32_t window_size = ((end - page_base) + kPageSize - 1) & ~(kPageSize - 1);
  windows_.push_back(std::make_unique<MmioWindow>(MmioWindow{this, &peripheral, page_base}));
  cpu_.map_mmio(page_base, window_size, &mmio_read, &mmio_write, windows_.back().get());
}

void Processor::set_wait_state_model(std::function<uint32_t()> extra_cycles_per_instruction) {
  extra_cycles_ = std::move(extra_cycles_per_instruction);
  update_rate();
}

// ---- time --------------------------------------------------------------------------------

void Processor::update_rate() {
  uint32_t cycles = 1 + (extra_cycles_ ? extra_cycles_() : 0);
  if (timer_.set_rate(instructions_, clocks_.hclk_hz(), cycles)) systick_.clock_changed();
  schedule_next_sync();
}

void Processor::sync_time() {
  Picoseconds now = timer_.time_at(instructions_);
  if (now > clock_.now() || clock_.next_deadline() <= now) clock_.advance_to(now);
  schedule_next_sync();
}

void Processor::skip_to_next_deadline() {
  Picoseconds deadline = clock_.next_deadline();
  if (deadline == UINT64_MAX || deadline <= clock_.now()) return;
  idle_skipped_ += deadline - clock_.now();
  timer_.jump(deadline, instructions_);
  sync_time();
}

// ---- hooks -------------------------------------------------------------------------------

void Processor::block_hook(uc_engine *, uint64_t address, uint32_t size, void *user) {
  static_cast<Processor *>(user)->on_block(static_cast<uint32_t>(address), size);
}

void Processor::on_block(uint32_t address, uint32_t size) {
  // Exceptions first: a watch that already ran here must not run again when the block is
  // entered anew after the handler returns.
  if (exceptions_.any_pending() && exceptions_.next_to_take(execution_priority())) {
    stop_reason_ = StopReason::kTakeException;
    cpu_.stop();
    return;
  }
  if (watched(address)) {
    if (resume_without_watch_at_ == address) {
      resume_without_watch_at_.reset();
    } else {
      watch_hit_ = address;
      stop_reason_ = StopReason::kWatch;
      cpu_.stop();
      return;
    }
  }
  // The FPU works in the emulator whatever CPACR says; make a missing enable a fault here.
  if (!scb_.fpu_enabled() && (cpu_.reg(UC_ARM_REG_CONTROL) & kControlFpca)) {
    stop_reason_ = StopReason::kCpuException;
    cpu_exception_ = kUcNoCoprocessor;
    cpu_.stop();
    return;
  }
  if (address == last_block_) {
    if (++repeats_ >= kLoopRepeats) check_for_halt(address, size);
    if (halt_) return;
  } else {
    last_block_ = address;
    repeats_ = 0;
    loop_snapshot_.reset();
  }
  uint32_t count = block_instructions(address, size);
  instructions_ += count;
  if (exceptions_.any_active()) handler_instructions_ += count;
  if (instructions_ >= next_sync_) sync_time();
  if (clock_.take_skip_request()) skip_to_next_deadline();
}

uint32_t Processor::block_instructions(uint32_t address, uint32_t size) {
  uint16_t *cached = nullptr;
  uint32_t flash_offset = address - kFlashBase;
  if (flash_offset < kFlashSize) {
    cached = &block_counts_[flash_offset / 2];
    if (*cached != 0) return *cached;
  }
  const uint8_t *code = host_code(address, size);
  if (code == nullptr) return std::max<uint32_t>(1, size / 2);
  uint32_t count = 0;
  for (uint32_t at = 0; at < size; ++count) at += is_32bit_thumb(halfword_at(code + at)) ? 4 : 2;
  if (cached != nullptr) *cached = static_cast<uint16_t>(count);
  return count;
}

const uint8_t *Processor::host_code(uint32_t address, uint32_t size) const {
  if (address - kFlashBase < kFlashSize && address - kFlashBase + size <= kFlashSize)
    return flash_.data() + (address - kFlashBase);
  if (address < kFlashSize && address + size <= kFlashSize) return flash_.data() + address;
  if (address - kSramBase < kSramSize && address - kSramBase + size <= kSramSize)
    return sram_.data() + (address - kSramBase);
  return nullptr;
}

bool Processor::watched(uint32_t address) const {
  uint32_t flash_offset = address - kFlashBase;
  if (flash_offset < kFlashSize) return watch_flags_[flash_offset / 2] != 0;
  return !watches_.empty() && watches_.count(address) != 0;
}

void Processor::interrupt_hook(uc_engine *, uint32_t number, void *user) {
  auto *self = static_cast<Processor *>(user);
  switch (number) {
    case kUcExceptionExit: self->stop_reason_ = StopReason::kExceptionReturn; break;
    case kUcSvc: self->stop_reason_ = StopReason::kSvc; break;
    case kUcBreakpoint: self->stop_reason_ = StopReason::kBreakpoint; break;
    default:
      self->stop_reason_ = StopReason::kCpuException;
      self->cpu_exception_ = number;
  }
  self->cpu_.stop();
}

bool Processor::unmapped_hook(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *user) {
  auto *self = static_cast<Processor *>(user);
  self->bus_error_.valid = true;
  self->bus_error_.address = static_cast<uint32_t>(address);
  self->bus_error_.write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  self->bus_error_.fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  return false;
}

uint64_t Processor::mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  auto *window = static_cast<MmioWindow *>(user);
  Processor &self = *window->processor;
  self.sync_time();
  uint32_t address = window->page_base + static_cast<uint32_t>(offset);
  uint32_t value = 0;
  Peripheral &peripheral = *window->peripheral;
  if (address >= peripheral.base() && address - peripheral.base() < peripheral.size())
    value = peripheral.read(address - peripheral.base(), size);
  else
    self.log_.warn(std::string(peripheral.name()), "read of " + hex(address) + ", outside its register block");
  self.after_mmio(false);
  return value;
}

void Processor::mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  auto *window = static_cast<MmioWindow *>(user);
  Processor &self = *window->processor;
  self.sync_time();
  uint32_t address = window->page_base + static_cast<uint32_t>(offset);
  Peripheral &peripheral = *window->peripheral;
  if (address >= peripheral.base() && address - peripheral.base() < peripheral.size())
    peripheral.write(address - peripheral.base(), static_cast<uint32_t>(value), size);
  else
    self.log_.warn(std::string(peripheral.name()), "write to " + hex(address) + ", outside its register block");
  self.after_mmio(true);
}

void Processor::after_mmio(bool was_write) {
  repeats_ = 0;  // a loop that polls a peripheral is waiting for it, not stuck
  loop_snapshot_.reset();
  if (was_write)
    update_rate();
  else
    schedule_next_sync();
}

// ---- the run loop --------------------------------------------------------------------------

void Processor::reset() {
  exceptions_.reset();
  scb_.reset();
  systick_.reset();
  scs_.reset();
  halt_.reset();
  last_fault_.clear();
  sleeping_ = false;
  stall_left_ = 0;
  open_calls_.clear();
  resume_without_watch_at_.reset();
  last_block_ = 0xFFFFFFFF;
  repeats_ = 0;
  loop_snapshot_.reset();
  timer_.reset(clock_.now(), instructions_, clocks_.hclk_hz(), 1 + (extra_cycles_ ? extra_cycles_() : 0));
  schedule_next_sync();

  uint32_t initial_sp = 0, reset_vector = 0;
  std::memcpy(&initial_sp, flash_.data(), 4);
  std::memcpy(&reset_vector, flash_.data() + 4, 4);
  cpu_.set_reg(UC_ARM_REG_XPSR, kXpsrThumb);  // thread mode first, so CONTROL's SPSEL applies
  cpu_.set_reg(UC_ARM_REG_CONTROL, 0);
  cpu_.set_reg(UC_ARM_REG_PRIMASK, 0);
  cpu_.set_reg(UC_ARM_REG_FAULTMASK, 0);
  cpu_.set_reg(UC_ARM_REG_BASEPRI, 0);
  for (int i = 0; i <= 12; ++i) cpu_.set_reg(UC_ARM_REG_R0 + i, 0);
  cpu_.set_reg(UC_ARM_REG_PSP, 0);
  cpu_.set_reg(UC_ARM_REG_MSP, initial_sp & ~3u);
  cpu_.set_reg(UC_ARM_REG_SP, initial_sp & ~3u);
  cpu_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  cpu_.set_reg(UC_ARM_REG_FPSCR, 0);
  pc_ = reset_vector & ~1u;
  cpu_.set_reg(UC_ARM_REG_PC, pc_);
  if ((reset_vector & 1u) == 0)
    fault(FaultType::kUsageFault, Scb::kCfsrInvstate, "reset vector " + hex(reset_vector) + " lacks the Thumb bit", pc_);
}

void Processor::request_stop() {
  stop_requested_ = true;
  if (running_) cpu_.stop();
}

bool Processor::run() {
  stop_requested_ = false;
  while (!halt_ && !stop_requested_) {
    take_pending_exceptions();
    if (halt_ || stop_requested_) break;
    if (stall_left_ > 0 && exceptions_.active_stack().size() == stall_depth_) {
      stall_step();
      continue;
    }
    if (sleeping_) {
      sleep_step();
      continue;
    }
    run_slice();
  }
  return halt_.has_value();
}

void Processor::run_slice() {
  stop_reason_ = StopReason::kNone;
  bus_error_.valid = false;
  running_ = true;
  uc_err error = cpu_.run_from(pc_);
  running_ = false;
  pc_ = cpu_.reg(UC_ARM_REG_PC);
  sync_time();
  if (error != UC_ERR_OK) return handle_emulation_error(error);
  switch (stop_reason_) {
    case StopReason::kNone:
      if (!stop_requested_ && after_wait_for_interrupt(pc_)) sleeping_ = true;
      break;
    case StopReason::kTakeException:
    case StopReason::kHalt: break;
    case StopReason::kWatch: run_watches(watch_hit_); break;
    case StopReason::kExceptionReturn: return_from_exception(pc_ | 1u); break;
    case StopReason::kSvc: {
      // The SVC has completed: PC is the instruction after it.
      int svc_group = exceptions_.group_priority(exceptions_.priority(exception::kSvcall));
      if (svc_group >= execution_priority()) {
        fault(FaultType::kHardFault, 0, "SVC executed where SVCall cannot pre-empt", pc_);
      } else {
        exceptions_.set_pending(exception::kSvcall, true);
      }
      break;
    }
    case StopReason::kBreakpoint:
      // No debugger is attached and DebugMonitor is not enabled: the debug event escalates.
      fault(FaultType::kHardFault, 0, "BKPT at " + hex(pc_) + " with no debugger attached", pc_);
      break;
    case StopReason::kCpuException:
      switch (cpu_exception_) {
        case kUcNoCoprocessor:
          fault(FaultType::kUsageFault, Scb::kCfsrNocp,
                "floating-point instruction while CPACR denies CP10/CP11 (CPACR " + hex(scb_.cpacr()) +
                    "): the start-up code did not enable the FPU",
                pc_);
          break;
        case kUcUndefined: fault(FaultType::kUsageFault, Scb::kCfsrUndefinstr, "undefined instruction at " + hex(pc_), pc_); break;
        case kUcInvalidState: fault(FaultType::kUsageFault, Scb::kCfsrInvstate, "execution in ARM state at " + hex(pc_), pc_); break;
        case kUcUnaligned: fault(FaultType::kUsageFault, Scb::kCfsrUnaligned, "unaligned access at " + hex(pc_), pc_); break;
        case kUcStackOverflow: fault(FaultType::kUsageFault, 0, "stack overflow at " + hex(pc_), pc_); break;
        case kUcPrefetchAbort: fault(FaultType::kBusFault, Scb::kCfsrIbuserr, "instruction fetch abort at " + hex(pc_), pc_); break;
        case kUcDataAbort: fault(FaultType::kBusFault, Scb::kCfsrPreciserr, "data abort at " + hex(pc_), pc_); break;
        default: fault(FaultType::kHardFault, 0, "CPU exception " + std::to_string(cpu_exception_) + " at " + hex(pc_), pc_);
      }
      break;
  }
}

void Processor::handle_emulation_error(uc_err error) {
  switch (error) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED: {
      uint32_t address = bus_error_.valid ? bus_error_.address : 0;
      bool write = error == UC_ERR_WRITE_UNMAPPED || error == UC_ERR_WRITE_PROT || error == UC_ERR_WRITE_UNALIGNED;
      std::string what = std::string(write ? "write to " : "read of ") + hex(address) +
                         (error == UC_ERR_WRITE_PROT ? " (flash is not writable this way)" : ", where no memory or peripheral answers") +
                         ", in the block at " + hex(pc_);
      fault(FaultType::kBusFault, Scb::kCfsrPreciserr, "bus fault: " + what, pc_, address);
      return;
    }
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED: {
      uint32_t address = bus_error_.valid ? bus_error_.address : pc_;
      fault(FaultType::kBusFault, Scb::kCfsrIbuserr, "bus fault: instruction fetch from " + hex(address), address);
      return;
    }
    case UC_ERR_INSN_INVALID:
      fault(FaultType::kUsageFault, Scb::kCfsrUndefinstr, "undefined instruction at " + hex(pc_), pc_);
      return;
    case UC_ERR_EXCEPTION:
      fault(FaultType::kHardFault, 0, "unhandled CPU exception at " + hex(pc_), pc_);
      return;
    default: throw std::runtime_error(std::string("CPU emulator failed at ") + hex(pc_) + ": " + uc_strerror(error));
  }
}

bool Processor::after_wait_for_interrupt(uint32_t pc) const {
  const uint8_t *code = host_code(pc - 4, 4);
  if (code == nullptr) return false;
  uint16_t previous = halfword_at(code + 2);
  if (previous == 0xBF30 || previous == 0xBF20) return true;  // WFI, WFE
  return halfword_at(code) == 0xF3AF && (halfword_at(code + 2) == 0x8003 || halfword_at(code + 2) == 0x8002);
}

void Processor::sleep_step() {
  if (exceptions_.highest_pending()) {
    sleeping_ = false;  // a pending interrupt wakes the core even while PRIMASK keeps it from being taken
    return;
  }
  if (clock_.next_deadline() == UINT64_MAX) {
    stop_for_good(HaltKind::kSleepForever, "WFI at " + hex(pc_ - 2) + " with no event left that could wake the core");
    return;
  }
  skip_to_next_deadline();
}

// ---- watches, calls and the fast-forwarded wait ----------------------------------------------

Processor::WatchId Processor::on_reach(uint32_t address, std::function<void()> action) {
  address &= ~1u;
  WatchId id = next_watch_id_++;
  watches_[address].push_back({id, std::move(action)});
  if (address - kFlashBase < kFlashSize) watch_flags_[(address - kFlashBase) / 2] = 1;
  return id;
}

void Processor::remove_watch(WatchId id) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    auto &list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [id](const Watch &watch) { return watch.id == id; });
    if (found == list.end()) continue;
    list.erase(found);
    if (list.empty()) {
      if (it->first - kFlashBase < kFlashSize) watch_flags_[(it->first - kFlashBase) / 2] = 0;
      watches_.erase(it);
    }
    return;
  }
}

void Processor::run_watches(uint32_t address) {
  auto it = watches_.find(address);
  if (it != watches_.end()) {
    // Copy the ids first: an action may add or remove watches.
    std::vector<WatchId> ids;
    for (const Watch &watch : it->second) ids.push_back(watch.id);
    for (WatchId id : ids) {
      auto current = watches_.find(address);
      if (current == watches_.end()) break;
      auto found = std::find_if(current->second.begin(), current->second.end(), [id](const Watch &w) { return w.id == id; });
      if (found == current->second.end()) continue;
      std::function<void()> action = found->action;
      action();
      if (halt_) return;
    }
  }
  pc_ = cpu_.reg(UC_ARM_REG_PC) & ~1u;
  if (pc_ == address) resume_without_watch_at_ = address;
}

void Processor::on_call(uint32_t address, std::function<void(const CallCost &)> done) {
  call_observers_.push_back(std::make_unique<std::function<void(const CallCost &)>>(std::move(done)));
  auto *observer = call_observers_.back().get();
  on_reach(address, [this, observer] {
    OpenCall call;
    call.return_address = cpu_.reg(UC_ARM_REG_LR) & ~1u;
    call.sp = cpu_.reg(UC_ARM_REG_SP);
    call.thread_start = instructions_ - handler_instructions_;
    call.handler_start = handler_instructions_;
    call.time_start = clock_.now();
    call.done = observer;
    uint32_t return_address = call.return_address, sp = call.sp;
    call.return_watch = on_reach(return_address, [this, return_address, sp] {
      auto open = std::find_if(open_calls_.rbegin(), open_calls_.rend(), [&](const OpenCall &c) {
        return c.return_address == return_address && c.sp == sp;
      });
      if (open == open_calls_.rend() || cpu_.reg(UC_ARM_REG_SP) != sp) return;
      OpenCall finished = *open;
      open_calls_.erase(std::next(open).base());
      remove_watch(finished.return_watch);
      CallCost cost{instructions_ - handler_instructions_ - finished.thread_start,
                    handler_instructions_ - finished.handler_start, clock_.now() - finished.time_start};
      (*finished.done)(cost);
    });
    open_calls_.push_back(call);
  });
}

void Processor::enable_fast_wait(uint32_t address) {
  on_reach(address, [this] { fast_wait(); });
}

void Processor::fast_wait() {
  auto loop_count = static_cast<int32_t>(cpu_.reg(UC_ARM_REG_R0));
  auto known = wait_costs_.find(loop_count);
  if (known == wait_costs_.end()) {
    // Let this call run and note what it costs; the call observer below fills the table.
    uint32_t return_address = cpu_.reg(UC_ARM_REG_LR) & ~1u;
    uint32_t sp = cpu_.reg(UC_ARM_REG_SP);
    uint64_t thread_start = instructions_ - handler_instructions_;
    auto watch = std::make_shared<WatchId>(0);
    *watch = on_reach(return_address, [this, return_address, sp, thread_start, loop_count, watch] {
      if (cpu_.reg(UC_ARM_REG_SP) != sp || (cpu_.reg(UC_ARM_REG_PC) & ~1u) != return_address) return;
      wait_costs_[loop_count] = instructions_ - handler_instructions_ - thread_start;
      remove_watch(*watch);
    });
    return;
  }
  // Return as the loop would: straight to the caller, stack as on entry.
  uint32_t return_address = cpu_.reg(UC_ARM_REG_LR);
  cpu_.set_reg(UC_ARM_REG_PC, return_address & ~1u);
  stall_left_ = known->second;
  stall_depth_ = exceptions_.active_stack().size();
  ++fast_waits_;
}

void Processor::stall_step() {
  uint64_t until_event = next_sync_ > instructions_ ? next_sync_ - instructions_ : 1;
  uint64_t step = std::min(stall_left_, until_event);
  instructions_ += step;
  fast_forwarded_ += step;
  stall_left_ -= step;
  sync_time();
}

// ---- exceptions ------------------------------------------------------------------------------

int Processor::execution_priority() const {
  return exceptions_.execution_priority(cpu_.reg(UC_ARM_REG_PRIMASK) & 1u, cpu_.reg(UC_ARM_REG_FAULTMASK) & 1u,
                                        static_cast<uint8_t>(cpu_.reg(UC_ARM_REG_BASEPRI)));
}

bool Processor::exception_could_ever_preempt(int priority) const {
  auto preempts = [&](unsigned number) {
    return exceptions_.enabled(number) && exceptions_.group_priority(exceptions_.priority(number)) < priority;
  };
  if (exceptions_.any_pending())
    for (unsigned number = 1; number < exception::kCount; ++number)
      if (exceptions_.pending(number) && preempts(number)) return true;
  uint32_t ctrl = systick_.ctrl();
  if ((ctrl & SysTick::kCtrlEnable) && (ctrl & SysTick::kCtrlTickint) && preempts(exception::kSysTick)) return true;
  for (unsigned number = exception::kFirstIrq; number < exception::kCount; ++number)
    if (preempts(number)) return true;
  return false;
}

void Processor::take_pending_exceptions() {
  while (!halt_ && exceptions_.any_pending()) {
    std::optional<unsigned> number = exceptions_.next_to_take(execution_priority());
    if (!number) return;
    sleeping_ = false;
    if (!enter_exception(*number, pc_)) return;
  }
}

bool Processor::enter_exception(unsigned number, uint32_t return_address) {
  CoreRegisters registers = cpu_.registers();
  bool from_handler = (registers.xpsr & kXpsrIpsrMask) != 0;
  bool on_psp = !from_handler && (registers.control & kControlSpsel);
  bool extended = registers.control & kControlFpca;
  uint32_t sp = on_psp ? registers.psp : registers.msp;
  uint32_t frame_bytes = 4 * (extended ? kExtendedFrameWords : kBasicFrameWords);
  bool force_align = scb_.ccr() & Scb::kCcrStkalign;
  bool realigned = force_align && (sp & 4u);
  uint32_t frame = (sp - frame_bytes) & (force_align ? ~7u : ~3u);

  std::vector<uint32_t> words = {registers.r[0],  registers.r[1], registers.r[2], registers.r[3], registers.r[12],
                                 registers.lr,    return_address & ~1u,
                                 (registers.xpsr & ~kXpsrStackAligned) | (realigned ? kXpsrStackAligned : 0)};
  if (extended) {
    for (unsigned i = 0; i < 16; ++i) words.push_back(cpu_.fp_reg_bits(i));
    words.push_back(cpu_.reg(UC_ARM_REG_FPSCR));
    words.push_back(0);
  }
  bool stack_in_sram = frame >= kSramBase && uint64_t{frame} + frame_bytes <= uint64_t{kSramBase} + kSramSize;
  if (!stack_in_sram || !cpu_.write_memory(frame, words.data(), frame_bytes)) {
    std::string what = "stacking for exception " + std::to_string(number) + " at SP " + hex(sp) + " failed: no RAM there";
    if (number == exception::kHardFault || number == exception::kNmi) {
      stop_for_good(HaltKind::kLockup, what);
    } else {
      fault(FaultType::kHardFault, Scb::kCfsrStkerr, what, return_address);
    }
    return false;
  }

  uint32_t vector = 0;
  if (!cpu_.read_memory(scb_.vtor() + 4 * number, &vector, 4)) vector = 0;
  uint32_t exc_return = from_handler ? kExcReturnHandler : (on_psp ? kExcReturnThreadPsp : kExcReturnThreadMsp);
  if (extended) exc_return &= ~kExcReturnNoFpBit;

  // Leave thread mode's stack choice first (SPSEL only changes in thread mode), then enter
  // handler mode on the main stack.
  cpu_.set_reg(UC_ARM_REG_CONTROL, registers.control & ~(kControlSpsel | kControlFpca));
  if (on_psp)
    cpu_.set_reg(UC_ARM_REG_PSP, frame);
  else
    cpu_.set_reg(UC_ARM_REG_MSP, frame);
  cpu_.set_reg(UC_ARM_REG_XPSR, (registers.xpsr & 0xF8000000u) | kXpsrThumb | number);
  cpu_.set_reg(UC_ARM_REG_LR, exc_return);
  exceptions_.activate(number);
  ++exceptions_taken_;
  pc_ = vector & ~1u;
  cpu_.set_reg(UC_ARM_REG_PC, pc_);
  if ((vector & 1u) == 0) {
    fault(FaultType::kUsageFault, Scb::kCfsrInvstate,
          "vector " + std::to_string(number) + " (" + hex(vector) + ") lacks the Thumb bit", pc_);
    return false;
  }
  return true;
}

void Processor::return_from_exception(uint32_t exc_return) {
  unsigned number = cpu_.reg(UC_ARM_REG_XPSR) & kXpsrIpsrMask;
  bool to_thread = exc_return & 8u;
  bool on_psp = exc_return & 4u;
  bool extended = !(exc_return & kExcReturnNoFpBit);
  bool valid_value = (exc_return | kExcReturnNoFpBit) == kExcReturnHandler ||
                     (exc_return | kExcReturnNoFpBit) == kExcReturnThreadMsp ||
                     (exc_return | kExcReturnNoFpBit) == kExcReturnThreadPsp;
  if (!valid_value || !exceptions_.deactivate(number)) {
    fault(FaultType::kUsageFault, Scb::kCfsrInvpc,
          "illegal exception return " + hex(exc_return) + " from exception " + std::to_string(number), pc_);
    return;
  }
  uint32_t sp = on_psp ? cpu_.reg(UC_ARM_REG_PSP) : cpu_.reg(UC_ARM_REG_MSP);
  uint32_t frame_words = extended ? kExtendedFrameWords : kBasicFrameWords;
  std::vector<uint32_t> words(frame_words);
  if (!cpu_.read_memory(sp, words.data(), 4 * frame_words)) {
    fault(FaultType::kBusFault, Scb::kCfsrPreciserr, "unstacking from " + hex(sp) + " failed: no RAM there", pc_, sp);
    return;
  }
  const int stacked[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) cpu_.set_reg(stacked[i], words[static_cast<size_t>(i)]);
  uint32_t return_address = words[6];
  uint32_t xpsr = words[7];
  if (extended) {
    for (unsigned i = 0; i < 16; ++i) cpu_.set_fp_reg_bits(i, words[8 + i]);
    cpu_.set_reg(UC_ARM_REG_FPSCR, words[24]);
  }
  uint32_t new_sp = sp + 4 * frame_words + ((xpsr & kXpsrStackAligned) && (scb_.ccr() & Scb::kCcrStkalign) ? 4 : 0);
  cpu_.set_reg(UC_ARM_REG_XPSR, (xpsr & ~kXpsrStackAligned) | kXpsrThumb);
  uint32_t control = cpu_.reg(UC_ARM_REG_CONTROL) & ~(kControlFpca | kControlSpsel);
  if (extended) control |= kControlFpca;
  if (to_thread && on_psp) control |= kControlSpsel;
  cpu_.set_reg(UC_ARM_REG_CONTROL, control);
  if (on_psp)
    cpu_.set_reg(UC_ARM_REG_PSP, new_sp);
  else
    cpu_.set_reg(UC_ARM_REG_MSP, new_sp);
  pc_ = return_address & ~1u;
  cpu_.set_reg(UC_ARM_REG_PC, pc_);
}

void Processor::fault(FaultType type, uint32_t cfsr_bits, const std::string &what, uint32_t return_address,
                      std::optional<uint32_t> bus_address) {
  last_fault_ = what;
  int priority = execution_priority();
  if (priority <= -1) {
    stop_for_good(HaltKind::kLockup, what + ", while the core ran at priority " + std::to_string(priority) +
                                         " (HardFault, NMI or FAULTMASK): no fault handler can run");
    return;
  }
  unsigned number = exception::kHardFault;
  switch (type) {
    case FaultType::kMemManage: number = exception::kMemManage; break;
    case FaultType::kBusFault: number = exception::kBusFault; break;
    case FaultType::kUsageFault: number = exception::kUsageFault; break;
    case FaultType::kHardFault: break;
  }
  bool forced = false;
  if (number != exception::kHardFault &&
      (!exceptions_.enabled(number) || exceptions_.group_priority(exceptions_.priority(number)) >= priority)) {
    number = exception::kHardFault;  // not enabled, or not allowed to pre-empt: escalate
    forced = true;
  }
  scb_.record_fault(cfsr_bits, forced, bus_address);
  sleeping_ = false;
  stall_left_ = 0;
  enter_exception(number, return_address);
}

// ---- stopping for good ---------------------------------------------------------------------

std::string Processor::function_name(uint32_t address) const {
  if (image_ == nullptr) return "";
  const Symbol *symbol = image_->function_at(address);
  return symbol == nullptr ? "" : symbol->base_name;
}

void Processor::stop_for_good(HaltKind kind, const std::string &description) {
  Halt halt{kind, function_name(pc_), description, cpu_.registers()};
  halt.registers.pc = pc_;
  halt_ = halt;
  stop_reason_ = StopReason::kHalt;
  if (running_) cpu_.stop();
}

void Processor::check_for_halt(uint32_t address, uint32_t size) {
  const uint8_t *code = host_code(address, size);
  bool branch_to_self = code != nullptr && ((size == 2 && halfword_at(code) == 0xE7FE) ||
                                            (size == 4 && halfword_at(code) == 0xF7FF && halfword_at(code + 2) == 0xBFFE));
  CoreRegisters now = cpu_.registers();
  if (!branch_to_self) {
    // A loop that reads only memory nothing else writes, with unchanged registers from one pass
    // to the next, repeats itself until an exception changes something.
    if (!loop_snapshot_) {
      loop_snapshot_ = now;
      repeats_ = kLoopRepeats - 1;  // compare with the next pass
      return;
    }
    bool unchanged = *loop_snapshot_ == now;
    loop_snapshot_.reset();
    repeats_ = 0;
    if (!unchanged) return;
    if (exception_could_ever_preempt(execution_priority())) {
      skip_to_next_deadline();  // idle until the next event: nothing changes before it
      return;
    }
  }
  pc_ = address;
  std::string function = function_name(address);
  HaltKind kind = branch_to_self ? HaltKind::kEndlessLoop : HaltKind::kMaskedLoop;
  if (function == "Error_Handler")
    kind = HaltKind::kErrorHandler;
  else if (function == "Default_Handler")
    kind = HaltKind::kDefaultHandler;
  else if (function == "HardFault_Handler" || function == "NMI_Handler" || function == "MemManage_Handler" ||
           function == "BusFault_Handler" || function == "UsageFault_Handler")
    kind = HaltKind::kFaultHandler;
  else if (branch_to_self && (now.primask & 1u))
    kind = HaltKind::kMaskedLoop;
  std::string description = std::string(halt_kind_name(kind)) + " at " + hex(address);
  if (!function.empty()) description += " in " + function;
  unsigned active = now.xpsr & kXpsrIpsrMask;
  if (active != 0) description += ", handling exception " + std::to_string(active);
  if (!last_fault_.empty() && kind == HaltKind::kFaultHandler) description += ", after: " + last_fault_;
  stop_for_good(kind, description);
}

}  // namespace sim
