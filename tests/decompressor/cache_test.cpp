// No emulator has caches, so these tests check what the routines ask of the processor.

#include <gmock/gmock.h>

#include "tests/support/traced_cpu.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Runs the image's cache routines on a simulated processor and compares the CP15 operations that
// it records, in order, with expected lists. cache_rig fills the registers, calls one routine
// through run_routine and returns its steps, while the processors table pairs processor IDs with
// the lists for switching on, flushing and switching off. Further tests look at single aspects:
// barriers, ranges and line sizes, the reads that evict a cache, the section table in memory and
// the place of the instruction that turns the MMU on.
constexpr uint32_t kernel = 0x8000'8000;
constexpr uint32_t table = 0x8000'4000;
// Travels in bit 0 of r4, beside the kernel's address, and must not disturb the address of the
// table derived from it.
constexpr uint32_t caches_off_flag = 1;

// SCTLR starts with TRE and A set, which only some routines clear.
constexpr uint32_t sctlr_before_on = 0x1000'0002;

const trace mmu_v4_on = {"drain",         "invalidate TLB", "read SCTLR", "TTBR0=80004000",
                         "DACR=ffffffff", "SCTLR=1000503f", "read SCTLR", "invalidate TLB"};
const trace mmu_v4_invalidating_on = {"invalidate both", "drain",          "invalidate TLB",
                                      "read SCTLR",      "TTBR0=80004000", "DACR=ffffffff",
                                      "SCTLR=1000100f",  "read SCTLR",     "invalidate TLB"};
const trace mmu_v6_on = {"read SCTLR", "SCTLR=10400000", "drain",         "invalidate TLB",
                         "read SCTLR", "TTBR0=80004000", "DACR=ffffffff", "SCTLR=1040503d",
                         "read SCTLR", "invalidate TLB"};
// Bit 5 of SCTLR is set first, with a true ISB after it, because the CP15 barriers used later need
// it. The last write to SCTLR clears TRE and A. TTBCR starts as all ones and loses bits 31, 4 and
// 2 to 0, which selects short descriptors and TTBR0 for the whole address space.
const trace mmu_v7_on = {"read SCTLR", "SCTLR=10000022", "ISB",           "read ID_MMFR0",
                         "drain",      "invalidate TLB", "drain",         "read SCTLR",
                         "read TTBCR", "TTBR0=80004000", "DACR=fffffffd", "TTBCR=7fffffe8",
                         "CP15 ISB",   "SCTLR=40503d",   "read SCTLR",    "CP15 ISB"};
const trace mpu_v3_on = {"D-region7=3f",  "TTBR0=80",   "DACR=80",        "D-access=c000",
                         "invalidate v3", "read SCTLR", "SCTLR=1000000f", "invalidate v3"};
const trace mpu_v4_on = {"D-region7=3f", "I-region7=3f",  "TTBR0=80",      "I-cacheable=80",
                         "DACR=0",       "I-access=c000", "D-access=c000", "drain",
                         "invalidate I", "invalidate D",  "read SCTLR",    "SCTLR=1000102f",
                         "invalidate I", "invalidate D"};

// From all ones, bits 0, 2 and 3 are cleared. The caches are invalidated after that, so that they
// cannot fill again in between.
const trace mmu_v4_off = {"read SCTLR", "SCTLR=fffffff2", "invalidate both", "invalidate TLB"};
const trace mmu_v7_off = {"read ID_MMFR0",        "read SCTLR", "SCTLR=fffffffa", "invalidate TLB",
                          "invalidate predictor", "drain",      "CP15 ISB"};
const trace mpu_v3_off = {"read SCTLR", "SCTLR=fffffff2", "invalidate v3"};
const trace mpu_v4_off = {"read SCTLR", "SCTLR=fffffff2", "drain", "invalidate D", "invalidate I"};

const trace invalidate_i = {"invalidate I"};
// The first drain waits for cleaned lines to reach memory before the instruction cache is emptied,
// and the last barrier makes the processor fetch anew.
const trace v7_barriers = {"drain", "invalidate I", "drain", "CP15 ISB"};
const trace read_evict = {"read CTR", "invalidate I", "invalidate D", "drain"};
// The loop repeats until the cache reports nothing dirty; with dirty_tests at 2 the third test
// ends it.
const trace test_clean = {"test and clean", "test and clean", "test and clean", "invalidate I",
                          "drain"};
const trace whole_clean = {"clean D", "invalidate I", "drain"};
const trace mmu_v6_flush = {"clean D", "invalidate I", "clean unified", "drain"};
const trace mmu_v7_flush =
    trace{"read SCTLR", "read ID_MMFR1", "read CTR", "clean line=80008000", "clean line=80008040"} +
    v7_barriers;

trace mpu_v4_flush() {
  trace steps;
  // Counts down from segment 7, index 63, whose operand is 0xFC00'00E0, to 0, which makes 512
  // steps.
  for (uint32_t segment = 8; segment-- > 0;) {
    for (uint32_t index = 64; index-- > 0;) {
      steps.push_back(assignment("clean index", index << 26 | segment << 5));
    }
  }
  return steps + trace{"invalidate I", "drain"};
}

// The lists leave out the reading of MIDR that opens a routine, so an empty list means that the
// routine did nothing more.
struct processor {
  std::vector<uint32_t> ids;
  trace on;
  trace off;
  trace flush;
  trace flush_with_caches_off = {};
};

// One entry for each row of cpu_cache_op_table. Where they can, the IDs also match a later row that
// would do something else.
const processor processors[] = {
    {{0x4156'0600}, {}, {}, {}},
    {{0x4104'7100, 0x4105'7000}, {}, {}, {}},
    {{0x4180'7204}, mmu_v4_on, mmu_v4_off, {}},
    {{0x4180'7400}, mpu_v3_on, mpu_v3_off, {"invalidate v3"}},
    {{0x4112'9400, 0x4105'9461}, mpu_v4_on, mpu_v4_off, mpu_v4_flush(), invalidate_i},
    {{0x4106'9265}, mmu_v4_on, mmu_v4_off, test_clean, invalidate_i},
    {{0x5402'7300, 0x4182'7200}, {}, {}, {}},
    {{0x4401'A104, 0x4401'A11B}, mmu_v4_on, mmu_v4_off, read_evict, invalidate_i},
    {{0x6901'B119}, mmu_v4_on, mmu_v4_off, read_evict, invalidate_i},
    {{0x5605'6935}, mmu_v4_on, mmu_v4_off, read_evict, invalidate_i},
    {{0x5615'8010}, mmu_v4_on, mmu_v4_off, test_clean, invalidate_i},
    {{0x5625'1311}, mmu_v4_on, mmu_v4_off, test_clean, invalidate_i},
    {{0x6601'5261, 0x6605'526F}, mmu_v4_invalidating_on, mmu_v4_off, whole_clean, invalidate_i},
    {{0x4112'9200, 0x5402'9252}, mmu_v4_on, mmu_v4_off, read_evict, invalidate_i},
    {{0x6905'4117}, mmu_v4_on, mmu_v4_off, read_evict, invalidate_i},
    {{0x4106'A262}, mmu_v4_on, mmu_v4_off, test_clean, invalidate_i},
    {{0x4107'B362}, mmu_v6_on, mmu_v4_off, mmu_v6_flush, {"invalidate I", "drain"}},
    {{0x410F'C075}, mmu_v7_on, mmu_v7_off, mmu_v7_flush, trace{"read SCTLR"} + v7_barriers},
    {{0x1234'5678, 0x4107'A000, 0x6901'B120}, {}, {}, {}},
};
// The array takes its size from its entries, so adding or removing one does not compile until this
// count changes too.
static_assert(std::size(processors) == 19);

struct cache_rig : traced_cpu {
  explicit cache_rig(uint32_t midr = cortex_a15, uint32_t base = 0x8010'0000)
      : traced_cpu(demo_image(), base) {
    cp15["MIDR"] = midr;
    add_ram(table, 0x4000);
  }

  // Returns what the routine did once it had been selected. It has no stack to use.
  trace run_routine(const std::string& name, uint32_t r4, const std::vector<int>& kept,
                    const std::vector<uint32_t>& arguments = {}) {
    // Distinct values, up to 0xBAD0'00D1 in sp, make a changed register show and leave the routine
    // without a usable stack.
    for (int reg = 0; reg <= 13; ++reg) set(reg, 0xBAD0'0001 + 16 * static_cast<uint32_t>(reg));
    set(4, r4);
    std::vector<uint32_t> before;
    for (int reg : kept) before.push_back(get(reg));
    steps.clear();
    loads.clear();
    stores.clear();

    EXPECT_EQ(call(name, arguments), stop::returned);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(get(kept[i]), before[i]) << "r" << kept[i];
    EXPECT_EQ(steps.at(0), "read MIDR");
    return {steps.begin() + 1, steps.end()};
  }

  trace enable(uint32_t r4 = kernel) { return run_routine("enable_caches", r4, {4, 5, 7, 8, 13}); }

  trace disable() { return run_routine("disable_caches", kernel, {4, 5, 6, 7, 8, 10, 11, 13}); }

  trace flush(uint32_t start, uint32_t end, uint32_t r4 = kernel) {
    trace done = run_routine("clean_flush_caches", r4, {4, 5, 6, 7, 8, 13}, {start, end});
    EXPECT_THAT(stores, IsEmpty());
    return done;
  }
};

TEST(Caches, EveryProcessorGetsItsOwnOperationsInOrder) {
  for (const processor& expected : processors) {
    for (uint32_t midr : expected.ids) {
      SCOPED_TRACE(hex(midr));
      cache_rig cpu(midr);
      cpu.cp15["SCTLR"] = sctlr_before_on;
      cpu.cp15["TTBCR"] = 0xFFFF'FFFF;
      EXPECT_THAT(cpu.enable(), ElementsAreArray(expected.on));

      cpu.dirty_tests = 2;
      EXPECT_THAT(cpu.flush(kernel, kernel + 0x80), ElementsAreArray(expected.flush));
      EXPECT_THAT(cpu.flush(kernel, kernel + 0x80, kernel | caches_off_flag),
                  ElementsAreArray(expected.flush_with_caches_off));

      cpu.cp15["SCTLR"] = 0xFFFF'FFFF;
      EXPECT_THAT(cpu.disable(), ElementsAreArray(expected.off));
      EXPECT_THAT(cpu.stores, IsEmpty());
    }
  }
}

TEST(Caches, WithoutAnMmuArmv7GetsNoTableAndNoTlbOperation) {
  cache_rig cpu(0x411F'C153);
  // Bits 3 to 0 are zero, which means no MMU, so bit 0 of SCTLR stays clear when the caches come
  // on: 0x40'503C instead of 0x40'503D.
  cpu.cp15["ID_MMFR0"] = 0x0021'0030;
  EXPECT_THAT(cpu.enable(), ElementsAre("read SCTLR", "read ID_MMFR0", "drain", "read SCTLR",
                                        "CP15 ISB", "SCTLR=40503c", "read SCTLR", "CP15 ISB"));
  EXPECT_THAT(cpu.stores, IsEmpty());
  EXPECT_THAT(cpu.disable(), ElementsAre("read ID_MMFR0", "read SCTLR", "SCTLR=405038",
                                         "invalidate predictor", "drain", "CP15 ISB"));
}

TEST(Caches, TheBarriersAreEnabledWithAnInstructionThatTheProcessorHas) {
  for (const auto& [midr, barrier] : {std::pair{0x410F'C075U, "ISB"}, {0x410F'B022U, "CP15 ISB"}}) {
    cache_rig cpu(midr);
    // Bit 5 is clear, so the routine has to set it, turning 0x1000 into 0x1020, before it relies
    // on CP15 barriers. The step after that is a true ISB only on ARMv7.
    cpu.cp15["SCTLR"] = 0x1000;
    cpu.cp15["ID_MMFR1"] = 0x0003'0000;  // one operation cleans the whole cache
    EXPECT_EQ(
        cpu.flush(kernel, kernel + 0x1000),
        (trace{"read SCTLR", "SCTLR=1020", barrier, "read ID_MMFR1", "clean D"} + v7_barriers));
  }
}

TEST(Caches, CleaningByAddressTakesEachLineOfTheRangeOnce) {
  const struct {
    uint32_t line_field, start, end;
    std::vector<uint32_t> lines;
  } cases[] = {
      {4, 0x7FFF'FFC0, 0x8000'0040, {0x7FFF'FFC0, 0x8000'0000}},
      {4, 0x103F, 0x1041, {0x1000, 0x1040}},
      {3, 0x1000, 0x1041, {0x1000, 0x1020, 0x1040}},
      {4, 0xFFFF'FF80, 0, {0xFFFF'FF80, 0xFFFF'FFC0}},
      {4, 0x1004, 0x1004, {}},
      {4, 0, 0, {}},
  };
  for (const auto& [line_field, start, end, lines] : cases) {
    cache_rig cpu;
    cpu.cp15["CTR"] = 0x8440'C004 | line_field << 16;
    trace expected = {"read SCTLR", "read ID_MMFR1", "read CTR"};
    for (uint32_t line : lines) expected.push_back(assignment("clean line", line));
    EXPECT_EQ(cpu.flush(start, end), expected + v7_barriers) << hex(start);
  }
}

TEST(Caches, EvictionReadsTwiceTheCacheLineByLine) {
  constexpr uint32_t midr = 0x6901'B119;
  // The second CTR gives 512 << 5 = 16 KiB, and bit 14 adds half, so a range of twice 24 KiB, or
  // 0xC000 bytes, is read in lines of 8 << 0 bytes. The third gives 512 << 3 = 4 KiB in lines of 8
  // << 3 = 64. The first is a CTR that reads the same as MIDR, for which 64 KiB in steps of 32 are
  // due.
  const struct {
    uint32_t ctr, size, step;
  } cases[] = {{midr, 0x10000, 32},
               {5 << 18 | 1 << 14 | 0 << 12, 0xC000, 8},
               {3 << 18 | 3 << 12, 0x2000, 64}};
  for (const auto& [ctr, size, step] : cases) {
    cache_rig cpu(midr);
    cpu.cp15["CTR"] = ctr;
    // The range is empty, yet the whole cache is evicted, as this method does not go by address.
    cpu.flush(0, 0);

    std::vector<uint32_t> expected;
    const uint32_t start = cpu.address("read_evict_cache_flush") & ~63U;
    for (uint32_t offset = 0; offset < size; offset += step) expected.push_back(start + offset);
    std::erase_if(cpu.loads, [&](uint32_t load) { return load < cpu.address("disable_caches"); });
    EXPECT_EQ(cpu.loads, expected) << hex(ctr);
  }
}

TEST(SectionMap, CachesTheRamWindowAndTheCodeAndNothingElse) {
  constexpr uint32_t arm926 = 0x4106'9265;
  // The cached window is 256 sections of 1 MiB that begin with the table's own, cut off at 4 GiB:
  // for a table at 0xF820'4000 it is 0xF82 to 0xFFF. The code gets two sections, since it may
  // cross a boundary: the image at 0xA00F'EF80 needs 0xA00 and 0xA01.
  const struct {
    uint32_t midr, r4, image;
    uint32_t table, flags, first, last, code;
  } cases[] = {
      {arm926, kernel, 0x2345'0000, table, 0xC1E, 0x800, 0x8FF, 0x234},
      {traced_cpu::cortex_a15, kernel | caches_off_flag, 0x9000'0000, table, 0xC0E, 0x800, 0x8FF,
       0x900},
      {arm926, 0x0000'8000, 0x0100'0000, 0x4000, 0xC1E, 0x000, 0x0FF, 0x010},
      // The window ends at 4 GiB, and no entry is written for a section after the last.
      {arm926, 0xF820'8000, 0xFFF0'0000, 0xF820'4000, 0xC1E, 0xF82, 0xFFF, 0xFFF},
      // A section boundary runs between boot_start and the cache routines.
      {traced_cpu::cortex_a15, kernel, 0xA00F'EF80, table, 0xC0E, 0x800, 0x8FF, 0xA00},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(hex(test.image));
    cache_rig cpu(test.midr, test.image);
    cpu.add_ram(test.table, 0x4000);
    cpu.enable(test.r4);

    EXPECT_EQ(cpu.cp15["TTBR0"], test.table);
    // A store below the table wraps to a large unsigned number, so one comparison checks both
    // ends.
    for (uint32_t store : cpu.stores) ASSERT_LT(store - test.table, 0x4000U);
    for (uint32_t section = 0; section < 4096; ++section) {
      const bool cached = (section >= test.first && section <= test.last) || section == test.code ||
                          section == test.code + 1;
      // Addresses map to themselves: in the first case section 0x234 has the entry 0x2340'0C1E at
      // offset 0x8D0. Cached entries differ from the rest in bits 3 and 2, and on the Cortex-A15
      // also in bit 4, which forbids execution there.
      ASSERT_EQ(cpu.word(test.table + 4 * section), section << 20 | (cached ? test.flags : 0xC12))
          << "section " << hex(section);
    }
  }
}

TEST(SectionMap, ComesOnAtTheStartOfACacheLine) {
  cache_rig cpu(0x4106'9265);
  std::vector<uint32_t> lines_entered_with_mmu_off;
  for (uint32_t pc = cpu.address("mmu_v4_enable"); pc < cpu.address("run_cpu_cache_op"); pc += 4) {
    cpu.watches[pc] = [&, pc] {
      if ((cpu.cp15["SCTLR"] & 1) == 0) lines_entered_with_mmu_off.push_back(pc);
    };
  }
  cpu.enable();
  // The last address reached with the MMU off has to begin a line of 32 bytes, so that it and the
  // seven instructions after it share that line.
  EXPECT_EQ(lines_entered_with_mmu_off.back() % 32, 0U);
}

}  // namespace
