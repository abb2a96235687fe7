#include "trapped_peripheral.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <csignal>
#include <cstdlib>

namespace platform_test {

namespace {

constexpr uintptr_t kPageSize = 0x1000u;
constexpr greg_t kTrapFlag = 0x100;      // EFLAGS.TF: trap after the next instruction
constexpr greg_t kWriteAccess = 0x2;     // page-fault error code: the access was a write

struct Trap {
  sim::Peripheral* model = nullptr;
  std::function<void(bool)> after_access;
  uintptr_t page = 0;
  // The access being single-stepped.
  bool pending = false;
  bool write = false;
  uint32_t offset = 0;
} trap;

volatile uint32_t& word_at(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(trap.model->base() + offset);
}

void protect(int access) {
  if (mprotect(reinterpret_cast<void*>(trap.page), kPageSize, access) != 0) std::abort();
}

void on_fault(int, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (trap.model == nullptr || address < trap.page || address >= trap.page + kPageSize) {
    std::signal(SIGSEGV, SIG_DFL);  // a real fault: let it crash
    return;
  }
  auto* uc = static_cast<ucontext_t*>(context);
  trap.pending = true;
  trap.write = (uc->uc_mcontext.gregs[REG_ERR] & kWriteAccess) != 0;
  trap.offset = static_cast<uint32_t>(address - trap.model->base()) & ~3u;
  protect(PROT_READ | PROT_WRITE);
  // A load gets what the model answers (with the read's side effects); a store, which may
  // be a read-modify-write instruction, starts from the register as it stands, unread.
  word_at(trap.offset) = trap.write ? trap.model->registers()[trap.offset / 4u].second
                                    : trap.model->read(trap.offset, 4u);
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void on_step(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  if (!trap.pending) return;
  trap.pending = false;
  if (trap.write) trap.model->write(trap.offset, word_at(trap.offset), 4u);
  protect(PROT_NONE);
  trap.after_access(trap.write);
}

void install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void trap_peripheral(sim::Peripheral& model, std::function<void(bool)> after_access) {
  trap = Trap{&model, std::move(after_access), model.base() & ~(kPageSize - 1u)};
  install(SIGSEGV, on_fault);
  install(SIGTRAP, on_step);
  protect(PROT_NONE);
}

void release_peripheral() {
  if (trap.model == nullptr) return;
  protect(PROT_READ | PROT_WRITE);
  std::signal(SIGSEGV, SIG_DFL);
  std::signal(SIGTRAP, SIG_DFL);
  trap = Trap{};
}

}  // namespace platform_test
