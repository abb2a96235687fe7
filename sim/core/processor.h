// The Cortex-M4 of the board: Unicorn executes the instructions; this class adds what the
// architecture adds around them: the memory map (sim/core/memory_map.h), whose bus errors it
// turns into bus faults, the System Control Space, exception entry and return with the basic and the extended (FP) frame,
// priorities and pre-emption, fault escalation and lockup, and the instruction-driven virtual
// time of sim/core/clock.h, made of the core's cycles (sim/core/instruction_costs.h) and the
// flash wait states the accelerator does not hide (sim/core/flash_accelerator.h). It also
// notices when the firmware has stopped for good.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "clock_tree.h"
#include "dcb.h"
#include "debug_port.h"
#include "dwt.h"
#include "elf_image.h"
#include "exception_controller.h"
#include "cycle_timer.h"
#include "flash_accelerator.h"
#include "instruction_costs.h"
#include "itm.h"
#include "log.h"
#include "memory_map.h"
#include "nvic.h"
#include "peripheral.h"
#include "scb.h"
#include "system_control_space.h"
#include "systick.h"
#include "unicorn_cpu.h"

namespace sim {

enum class HaltKind {
  kErrorHandler,    // Error_Handler's loop
  kDefaultHandler,  // an unexpected interrupt in Default_Handler's loop
  kFaultHandler,    // HardFault_Handler, NMI_Handler or a configurable fault handler spinning
  kMaskedLoop,      // any other loop that nothing can leave: interrupts masked, state unchanging
  kEndlessLoop,     // a branch to itself elsewhere
  kLockup,          // a fault where no fault handler can run
  kSleepForever,    // WFI with nothing left that could wake the core
};

struct Halt {
  HaltKind kind;
  std::string function;  // where the core stopped, "" when no symbol covers the PC
  std::string description;
  CoreRegisters registers;
  // For a stop in a fault's handler: the fault status and the frame the fault stacked, e.g.
  // "CFSR 0x00008200 (PRECISERR BFARVALID), HFSR ..., BFAR ...\nfaulting frame: PC ... in main, LR ..., xPSR ...".
  std::string fault;
};

const char *halt_kind_name(HaltKind kind);

// What a completed function call cost (see Processor::on_call).
struct CallCost {
  uint64_t instructions;         // executed in thread mode between entry and return
  uint64_t handler_instructions;  // executed by exception handlers meanwhile
  uint64_t cycles;               // core cycles of those thread-mode instructions
  uint64_t handler_cycles;       // core cycles of the handlers meanwhile, entry and return included
  Picoseconds duration;
};

class Processor : private BusClient {
 public:
  using WatchId = uint64_t;

  Processor(Clock &clock, Log &log, const ClockTree &clocks);
  ~Processor();
  Processor(const Processor &) = delete;
  Processor &operator=(const Processor &) = delete;

  // Programs flash from the image's loadable segments; throws ImageError for bytes outside flash.
  void load(const ElfImage &image);
  // Overwrites programmed flash (a patched image, for tests of fault paths).
  void patch_flash(uint32_t address, std::span<const uint8_t> bytes);
  // Power-up content of SRAM: a pattern drawn from `seed`, so nothing may rely on it.
  void fill_sram(uint64_t seed);
  // Maps a peripheral model at its base (1 KB granularity, as the chip's bus decodes).
  void attach(Peripheral &peripheral);
  // How FLASH_ACR sets up the wait states and the accelerator; asked again after every
  // peripheral write. Without it flash has no wait states.
  void set_flash_timing(std::function<FlashTiming()> flash_timing);

  // Core and System Control Space reset: SP and PC from the vector table, SRAM kept.
  void reset();
  // Runs until request_stop() or a halt; returns true when it halted.
  bool run();
  // From an event, a model callback or a watch: ends run() at the next block boundary.
  void request_stop();
  // True once after the firmware asked for a system reset (AIRCR SYSRESETREQ); run() has
  // returned, and the owner resets the chip's peripherals and then this core.
  bool take_reset_request() {
    bool requested = reset_requested_;
    reset_requested_ = false;
    return requested;
  }
  const std::optional<Halt> &halt() const { return halt_; }

  // `action` runs, outside emulation, each time execution reaches `address` (a function entry
  // or a return site); it may read and write registers and memory.
  WatchId on_reach(uint32_t address, std::function<void()> action);
  void remove_watch(WatchId id);
  // `done` runs when a call of the function at `address` returns to its caller.
  void on_call(uint32_t address, std::function<void(const CallCost &)> done);
  // Fast-forwards the busy-wait function at `address`: the first call with a given count runs
  // as it is and is measured; later calls with that count return at once while the clock
  // advances by the measured instructions (interrupts still run at their time).
  void enable_fast_wait(uint32_t address);

  // The debugger's way in: break- and watchpoints, single steps (sim/core/debug_port.h).
  DebugPort &debug_port() { return debug_port_; }
  UnicornCpu &cpu() { return cpu_; }
  ExceptionController &exceptions() { return exceptions_; }
  SysTick &systick() { return systick_; }
  Nvic &nvic() { return nvic_; }
  Scb &scb() { return scb_; }
  Dcb &dcb() { return dcb_; }
  Dwt &dwt() { return dwt_; }
  Itm &itm() { return itm_; }
  std::span<uint8_t> sram() { return memory_.sram(); }
  const ElfImage *image() const { return image_; }

  uint64_t executed_instructions() const { return instructions_ - fast_forwarded_; }
  uint64_t fast_forwarded_instructions() const { return fast_forwarded_; }
  // Core cycles so far: executed and fast-forwarded instructions, polling loops skipped over,
  // exception entry and return; not time asleep in WFI or WFE.
  uint64_t cycles() const { return cycles_; }
  uint64_t idle_loop_cycles() const { return idle_loop_cycles_; }  // of those, in skipped loops
  Picoseconds idle_skipped() const { return idle_skipped_; }
  uint64_t exceptions_taken() const { return exceptions_taken_; }

  // Brings the clock up to the instructions executed so far (the bus does this before every
  // peripheral access).
  void sync_time();

 private:
  friend class DebugPort;
  enum class StopReason { kNone, kTakeException, kExceptionReturn, kSvc, kBreakpoint, kCpuException, kWatch, kHalt, kDebug };
  enum class FaultType { kMemManage, kBusFault, kUsageFault, kHardFault };
  struct Watch {
    WatchId id;
    std::function<void()> action;
  };
  struct OpenCall {
    uint32_t return_address;
    uint32_t sp;
    uint64_t thread_start, handler_start;
    uint64_t thread_cycles_start, handler_cycles_start;
    Picoseconds time_start;
    std::function<void(const CallCost &)> *done;
    WatchId return_watch;
  };

  static void block_hook(uc_engine *uc, uint64_t address, uint32_t size, void *user);
  static void interrupt_hook(uc_engine *uc, uint32_t number, void *user);

  void on_block(uint32_t address, uint32_t size);
  const BlockTiming &block_timing(uint32_t address, uint32_t size);
  uint32_t flash_waits(uint32_t address, uint32_t size, const BlockTiming &block);
  void forget_previous_block() { previous_refill_ = 0; }
  // Takes back what on_block charged for the last block's instructions from `pc` on, when the
  // core stopped inside it (a breakpoint, a single step); its flash wait states stay charged.
  void uncharge_rest_of_block(uint32_t pc);
  // The instruction of the block being run whose access to `data_address` failed.
  uint32_t faulting_access_pc(uint32_t data_address);
  void forget_decoded_blocks();
  const uint8_t *host_code(uint32_t address, uint32_t size) const { return memory_.host_code(address, size); }
  bool watched(uint32_t address) const;
  void before_bus_access() override;
  void after_bus_access(bool was_write) override;
  void update_rate();
  void schedule_next_sync() { next_sync_ = timer_.cycles_to_reach(clock_.next_deadline()); }
  // Idle until the next deadline: spinning in a loop (the core's cycles go on) or asleep.
  void skip_to_next_deadline(bool asleep = false);

  void run_slice();
  void handle_emulation_error(uc_err error);
  void run_watches(uint32_t address);
  void take_pending_exceptions();
  int execution_priority() const;
  bool exception_could_ever_preempt(int priority) const;
  bool enter_exception(unsigned number, uint32_t return_address);
  void return_from_exception(uint32_t exc_return);
  void fault(FaultType type, uint32_t cfsr_bits, const std::string &what, uint32_t return_address,
             std::optional<uint32_t> bus_address = std::nullopt);
  void stop_for_good(HaltKind kind, const std::string &description);
  void check_for_halt(uint32_t address, uint32_t size);
  void fast_wait();
  void stall_step();
  void sleep_step();
  bool after_wait_for_interrupt(uint32_t pc) const;
  std::string function_name(uint32_t address) const;

  Clock &clock_;
  Log &log_;
  const ClockTree &clocks_;
  UnicornCpu cpu_;
  MemoryMap memory_;
  ExceptionController exceptions_;
  SysTick systick_;
  Nvic nvic_;
  Scb scb_;
  Dcb dcb_;
  Dwt dwt_;
  Itm itm_;
  SystemControlSpace scs_;
  const ElfImage *image_ = nullptr;
  std::function<FlashTiming()> flash_timing_;
  CycleTimer timer_;
  InstructionCosts costs_;
  FlashAccelerator accelerator_;

  // Per halfword of flash: 1 + the index in blocks_ of the block that starts there (0: not yet
  // decoded), and whether a watch sits there. Code outside flash is decoded each time.
  std::vector<uint32_t> block_index_;
  std::vector<BlockTiming> blocks_;
  BlockTiming outside_flash_block_;
  std::vector<uint8_t> watch_flags_;
  std::unordered_map<uint32_t, std::vector<Watch>> watches_;
  WatchId next_watch_id_ = 1;
  std::optional<uint32_t> resume_without_watch_at_;
  uint32_t watch_hit_ = 0;
  std::vector<std::unique_ptr<std::function<void(const CallCost &)>>> call_observers_;
  std::vector<OpenCall> open_calls_;

  DebugPort debug_port_{*this};

  uint32_t pc_ = 0;
  uint64_t instructions_ = 0;  // executed plus fast-forwarded
  uint64_t handler_instructions_ = 0;
  uint64_t cycles_ = 0;  // what time is made of
  uint64_t idle_loop_cycles_ = 0;
  uint64_t handler_cycles_ = 0;
  // The refill the last block's final branch costs if the next block is not where it falls
  // through (0 once settled, or when control moved by an exception or a watch).
  uint32_t previous_end_ = 0;
  uint32_t previous_refill_ = 0;
  bool previous_always_branches_ = false;
  // The block on_block charged last (size 0: none, or already taken back).
  uint32_t charged_address_ = 0, charged_size_ = 0;
  bool charged_in_handler_ = false;
  bool exception_return_pending_ = false;  // its cycles, unless an exception tail-chains
  uint64_t fast_forwarded_ = 0;
  uint64_t next_sync_ = 0;
  Picoseconds idle_skipped_ = 0;
  uint64_t exceptions_taken_ = 0;

  StopReason stop_reason_ = StopReason::kNone;
  uint32_t cpu_exception_ = 0;
  bool running_ = false;
  bool stop_requested_ = false;
  bool reset_requested_ = false;
  bool sleeping_ = false;
  std::optional<Halt> halt_;
  std::string last_fault_;
  // What the latest entry to NMI or a fault handler stacked.
  struct FaultFrame {
    unsigned exception;
    uint32_t pc, lr, xpsr;
  };
  std::optional<FaultFrame> fault_frame_;
  std::string fault_report() const;

  // A fast-forwarded busy wait still owes this many cycles in the context it left.
  uint64_t stall_left_ = 0;
  size_t stall_depth_ = 0;
  struct WaitCost {
    uint64_t instructions, cycles;
  };
  std::unordered_map<int32_t, WaitCost> wait_costs_;  // loop count -> what the call cost

  // Endless-loop detection: how often the same block ran back to back with no peripheral access,
  // and after how many such runs it is examined.
  static constexpr uint32_t kLoopRepeats = 1000;
  // Exception entry (stacking, vector fetch, refill), return, and a return straight into the
  // next exception's handler, with memory of no wait states.
  static constexpr uint32_t kExceptionEntryCycles = 12;
  static constexpr uint32_t kExceptionReturnCycles = 10;
  static constexpr uint32_t kTailChainCycles = 6;
  uint32_t last_block_ = 0xFFFFFFFF;
  uint32_t repeats_ = 0;
  std::optional<CoreRegisters> loop_snapshot_;
};

}  // namespace sim
