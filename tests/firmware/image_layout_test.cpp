// Checks of the linked firmware image: the vector table word by word, the order and place
// of the output sections, the knowledge section that start-up must leave alone, the
// constructor tables and the symbols the board simulator looks up by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "elf_file.h"

namespace {

using tova_test::ElfFile;
using tova_test::ElfSection;

// The tests read the linked ELF file without running it, comparing section headers, load segments,
// symbols and stored words with the memory map given by these constants. One parsed image is
// shared by all of them and never changed, so their order does not matter. Addresses come from the
// symbol table where possible, so code may move within its section without breaking a check, while
// a change to the memory map or vector count has to be repeated here.
constexpr uint64_t kFlashStart = 0x08000000;
constexpr uint64_t kRamStart = 0x20000000;
constexpr uint64_t kStackTop = 0x20018000;
// 16 core words followed by 85 interrupt words.
constexpr int kVectorWords = 101;

// The file is parsed on first use and kept for the rest of the process.
const ElfFile &image() {
  static const ElfFile file(TOVA_FIRMWARE_ELF);
  return file;
}

// Rounds up to a multiple of the alignment, which must not be zero; a value already aligned is
// unchanged. With alignment 8, 0x20000A04 becomes 0x20000A08.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint32_t vector_word(int index) {
  const auto word = image().word_at(kFlashStart + 4u * static_cast<unsigned>(index));
  // Records the failure without stopping the test, then returns all ones, which matches neither a
  // reserved zero nor the expected stack top.
  if (!word) ADD_FAILURE() << "vector word " << index << " is not in the image";
  return word.value_or(0xFFFFFFFFu);
}

TEST(VectorTable, SitsAtTheStartOfFlashIn404Bytes) {
  const ElfSection *vectors = image().section(".isr_vector");
  ASSERT_NE(vectors, nullptr);
  EXPECT_EQ(vectors->address, kFlashStart);
  EXPECT_EQ(vectors->size, 4u * kVectorWords);
  EXPECT_EQ(image().address_of("g_pfnVectors"), kFlashStart);
}

TEST(VectorTable, CoreWordsNameTheirHandlersInThumbState) {
  // Word 0 is the initial stack pointer, not a handler, so it carries no Thumb bit and is checked
  // apart from the table below.
  EXPECT_EQ(vector_word(0), kStackTop);
  const std::vector<std::pair<int, const char *>> handlers = {
      {1, "Reset_Handler"},     {2, "NMI_Handler"},      {3, "HardFault_Handler"},
      {4, "MemManage_Handler"}, {5, "BusFault_Handler"}, {6, "UsageFault_Handler"},
      {11, "SVC_Handler"},      {12, "DebugMon_Handler"}, {14, "PendSV_Handler"},
      {15, "SysTick_Handler"},
  };
  for (const auto &[word, name] : handlers) {
    const uint32_t entry = vector_word(word);
    // A Cortex-M core runs Thumb code only and faults on a vector with bit 0 clear. The address
    // comparison then masks that bit on both sides, since function symbols may carry it too.
    EXPECT_EQ(entry & 1u, 1u) << "word " << word << " lacks the Thumb bit";
    EXPECT_EQ(entry & ~1u, image().address_of(name) & ~1u) << "word " << word << " is not " << name;
  }
  for (int reserved : {7, 8, 9, 10, 13}) {
    EXPECT_EQ(vector_word(reserved), 0u) << "reserved word " << reserved;
  }
}

TEST(VectorTable, DefinedDeviceInterruptsLeadToDefaultHandlerAndReservedOnesAreZero) {
  // Interrupt numbers 0..84 that the chip does not define.
  std::set<int> reserved = {39, 48, 82, 83};
  for (int n = 19; n <= 22; ++n) reserved.insert(n);
  for (int n = 43; n <= 46; ++n) reserved.insert(n);
  for (int n = 52; n <= 55; ++n) reserved.insert(n);
  for (int n = 61; n <= 66; ++n) reserved.insert(n);
  for (int n = 74; n <= 80; ++n) reserved.insert(n);
  // A set drops duplicates, so the count 4 + 4 + 4 + 4 + 6 + 7 = 29 also proves that the ranges do
  // not overlap one another or the single numbers.
  ASSERT_EQ(reserved.size(), 29u);

  const uint32_t default_handler = static_cast<uint32_t>(image().address_of("Default_Handler"));
  for (int n = 0; n < 85; ++n) {
    // Interrupt n sits after the 16 core words, so number 0 is word 16 and number 84 is word 100,
    // the last one.
    const uint32_t entry = vector_word(16 + n);
    if (reserved.count(n)) {
      EXPECT_EQ(entry, 0u) << "reserved interrupt " << n;
    } else {
      EXPECT_EQ(entry, default_handler | 1u) << "interrupt " << n;
    }
  }
  // Weak, so that a handler defined elsewhere takes the slot.
  for (const char *name : {"WWDG_IRQHandler", "USART2_IRQHandler", "SPI4_IRQHandler"}) {
    const auto *alias = image().symbol(name);
    ASSERT_NE(alias, nullptr) << name;
    EXPECT_EQ(alias->binding, static_cast<unsigned>(STB_WEAK)) << name;
    // The alias shares the address of Default_Handler, which is why the slots above can be
    // compared with that one address.
    EXPECT_EQ(alias->value, image().address_of("Default_Handler")) << name;
  }
  EXPECT_EQ(image().symbol("Reset_Handler")->binding, static_cast<unsigned>(STB_WEAK));
}

TEST(Sections, FollowTheMemoryMapInOrder) {
  const std::vector<std::string> flash_order = {".isr_vector", ".text", ".rodata", ".ARM.extab",
                                                ".ARM", ".preinit_array", ".init_array",
                                                ".fini_array"};
  // Moves forward only over sections that exist, so a dropped one leaves the next compared with
  // the last one present. Gaps are allowed, overlaps are not.
  uint64_t previous_end = kFlashStart;
  for (const auto &name : flash_order) {
    const ElfSection *s = image().section(name);
    if (!s) continue;  // an empty table may be dropped by the link
    EXPECT_GE(s->address, previous_end) << name << " overlaps or precedes the section before it";
    EXPECT_LT(s->address + s->size, kFlashStart + 512 * 1024) << name;
    previous_end = s->address + s->size;
  }
  ASSERT_NE(image().section(".text"), nullptr);
  // The small allowance is for alignment padding. The subtraction is unsigned, so a .text placed
  // before the end of the table wraps to a huge value and fails too.
  EXPECT_LT(image().section(".text")->address - (kFlashStart + 404), 16u)
      << ".text should follow the vector table";

  const ElfSection *data = image().section(".data");
  const ElfSection *tova = image().section(".tova");
  const ElfSection *bss = image().section(".bss");
  ASSERT_TRUE(data && tova && bss);
  EXPECT_EQ(data->address, kRamStart);
  EXPECT_EQ(image().address_of("_sdata"), data->address);
  EXPECT_EQ(image().address_of("_edata"), data->address + data->size);
  // Each section starts at the first address its alignment allows after the one before.
  EXPECT_EQ(tova->address, align_up(data->address + data->size, std::max<uint64_t>(tova->alignment, 4)))
      << ".tova follows .data";
  EXPECT_EQ(bss->address, align_up(tova->address + tova->size, std::max<uint64_t>(bss->alignment, 4)))
      << ".bss follows .tova";
  EXPECT_EQ(image().address_of("_sbss"), bss->address);
  EXPECT_EQ(image().address_of("_ebss"), bss->address + bss->size);
  // The end symbol is rounded up to 8 bytes beyond .bss, so it may lie a few bytes after _ebss.
  EXPECT_EQ(image().address_of("_end"), align_up(bss->address + bss->size, 8));
  for (const char *name : {"_sdata", "_edata", "_sbss", "_ebss"}) {
    // Start-up code that copies or clears whole words relies on these bounds being word aligned.
    EXPECT_EQ(image().address_of(name) % 4, 0u) << name;
  }
  EXPECT_EQ(image().address_of("_estack"), kStackTop);
  // These symbols hold sizes, not places: the linker script stores the number as the symbol's
  // address.
  EXPECT_EQ(image().address_of("_Min_Heap_Size"), 0x200u);
  EXPECT_EQ(image().address_of("_Min_Stack_Size"), 0x400u);
  // At least 0x600 = 1536 bytes must remain between the static data and the stack top for the
  // smallest heap and stack.
  EXPECT_GE(kStackTop, image().address_of("_end") + 0x200 + 0x400);
}

TEST(Sections, DataIsLoadedFromFlashAtSidata) {
  const uint64_t sidata = image().address_of("_sidata");
  EXPECT_GE(sidata, kFlashStart);
  EXPECT_LT(sidata, kFlashStart + 512 * 1024);
  const ElfSection *data = image().section(".data");
  ASSERT_NE(data, nullptr);
  bool found = false;
  for (const auto &segment : image().segments()) {
    // The segment that starts where .data starts has two addresses: the virtual one in RAM, where
    // the program uses it, and the physical one in flash, where its initial bytes are stored and
    // copied from.
    if (segment.p_type == PT_LOAD && segment.p_vaddr == data->address) {
      found = true;
      EXPECT_EQ(segment.p_paddr, sidata);
      // The bytes must really be in the file; memory size alone would also count a zero-filled
      // part.
      EXPECT_GE(segment.p_filesz, data->size);
    }
  }
  EXPECT_TRUE(found) << "no load segment carries .data";
}

TEST(Sections, FlashSegmentIsReadExecuteAndRamSegmentsReadWrite) {
  for (const auto &segment : image().segments()) {
    if (segment.p_type != PT_LOAD) continue;
    const bool in_flash = segment.p_vaddr >= kFlashStart && segment.p_vaddr < kRamStart;
    // The flags must match exactly, so a segment that is both writable and executable fails in
    // either memory.
    EXPECT_EQ(segment.p_flags, in_flash ? (PF_R | PF_X) : (PF_R | PF_W))
        << "load segment at 0x" << std::hex << segment.p_vaddr;
  }
}

TEST(KnowledgeSection, Holds260BytesThatNoLoaderOrStartUpTouches) {
  const ElfSection *tova = image().section(".tova");
  ASSERT_NE(tova, nullptr);
  EXPECT_EQ(tova->size, 260u);
  EXPECT_EQ(tova->type, static_cast<uint32_t>(SHT_NOBITS)) << ".tova must be NOLOAD";
  const uint64_t first = tova->address;
  const uint64_t last = tova->address + tova->size;
  for (const auto &segment : image().segments()) {
    if (segment.p_type != PT_LOAD) continue;
    // Half-open ranges overlap only if each starts before the other ends, so merely touching is
    // allowed. Memory size is used because a loader may also clear the part of a segment that has
    // no file bytes.
    const bool overlaps = first < segment.p_vaddr + segment.p_memsz && segment.p_vaddr < last;
    EXPECT_FALSE(overlaps) << ".tova lies in the load segment at 0x" << std::hex << segment.p_vaddr;
  }
  // The same test for the ranges that start-up copies and clears: .tova lies between them, and
  // widening either one would overwrite the stored knowledge at reset.
  for (const auto &[from, to] : {std::pair{"_sdata", "_edata"}, std::pair{"_sbss", "_ebss"}}) {
    const uint64_t begin = image().address_of(from);
    const uint64_t end = image().address_of(to);
    EXPECT_FALSE(first < end && begin < last) << ".tova overlaps [" << from << ", " << to << ")";
  }
}

TEST(ConstructorTables, HoldOnlyTheRuntimeLibrarysEntries) {
  for (const auto &s : image().symbols()) {
    // GCC gives this prefix to the functions that run a source file's static constructors, and
    // searching backwards from position 0 is a prefix test. A global object with a run-time
    // constructor would therefore fail here.
    EXPECT_NE(s.name.rfind("_GLOBAL__sub_I_", 0), 0u) << "static constructor " << s.name;
  }
  const ElfSection *init = image().section(".init_array");
  ASSERT_NE(init, nullptr);
  ASSERT_EQ(init->size % 4, 0u);
  for (uint64_t at = init->address; at < init->address + init->size; at += 4) {
    const uint32_t entry = image().word_at(at).value_or(0);
    const auto target = std::find_if(image().symbols().begin(), image().symbols().end(),
                                     [&](const tova_test::ElfSymbol &s) {
                                       // Bit 0 is set on both sides so that the match does not
                                       // depend on whether the symbol or the table entry carries
                                       // the Thumb bit.
                                       return s.type == STT_FUNC && (s.value | 1u) == (entry | 1u);
                                     });
    ASSERT_NE(target, image().symbols().end()) << "init entry 0x" << std::hex << entry;
    EXPECT_EQ(target->name, "frame_dummy") << "init entry is not the runtime library's";
  }
  const ElfSection *preinit = image().section(".preinit_array");
  EXPECT_TRUE(preinit == nullptr || preinit->size == 0);
}

TEST(Symbols, TheSimulatorFindsByNameArePresent) {
  for (const char *name : {"main", "my_wait", "fill_buffer", "Error_Handler", "Default_Handler",
                           "HardFault_Handler", "SysTick_Handler", "Reset_Handler",
                           "tova_anomalydetection_learn", "tova_anomalydetection_detect",
                           "acc_reg_read"}) {
    const auto *s = image().symbol(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->type, static_cast<unsigned>(STT_FUNC)) << name;
    // A name that is only referenced does not count. A function that the build inlines away or
    // renames also fails here, before the simulator misses it.
    EXPECT_TRUE(s->defined) << name;
  }
  for (const char *name : {"SystemCoreClock", "uwTick"}) {
    const auto *s = image().symbol(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->type, static_cast<unsigned>(STT_OBJECT)) << name;
    // Both are 32-bit words, so a change of type would alter what a four-byte access by name reads
    // or writes.
    EXPECT_EQ(s->size, 4u) << name;
  }
}

TEST(Symbols, ClockVariableAndPrescalerTablesHoldTheirInitialValues) {
  const uint64_t clock = image().address_of("SystemCoreClock");
  const ElfSection *data = image().section(".data");
  ASSERT_NE(data, nullptr);
  // It has to be in RAM with a stored initial value, because the clock set-up changes it later.
  // The initial 16 MHz is the HSI rate that the chip starts on.
  EXPECT_TRUE(clock >= data->address && clock < data->address + data->size)
      << "SystemCoreClock must be initialised data";
  EXPECT_EQ(image().word_at(clock).value_or(0), 16000000u);

  const ElfSection *rodata = image().section(".rodata");
  ASSERT_NE(rodata, nullptr);
  const auto bytes_at = [&](const char *name, size_t count) {
    const uint64_t at = image().address_of(name);
    EXPECT_TRUE(at >= rodata->address && at + count <= rodata->address + rodata->size) << name;
    // Turns an address into an index within the section's stored bytes. The result holds ints so
    // that a failed comparison prints numbers instead of characters.
    const size_t offset = at - rodata->address;
    return std::vector<int>(rodata->contents.begin() + static_cast<long>(offset),
                            rodata->contents.begin() + static_cast<long>(offset + count));
  };
  // The entries are shift counts for the clock dividers: index 8 shifts by 1, dividing by 2, while
  // index 12 shifts by 6, dividing by 64. The jump from 4 to 6 is intended, as the AHB prescaler
  // has no divide by 32.
  EXPECT_EQ(bytes_at("AHBPrescTable", 16),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9}));
  EXPECT_EQ(bytes_at("APBPrescTable", 8), (std::vector<int>{0, 0, 0, 0, 1, 2, 3, 4}));
}

}  // namespace
