/*
 * Runs single routines of the demo image on a simulated CPU and compares the registers, the mode
 * and the ordered trace of CP15 operations with what is expected. The fixture fills r0 to r12 with
 * known values before each test, so a routine that disturbs a register is caught by expect_kept.
 * Tests that make a hypervisor call first use install to point HVBAR at the stub's vectors. It
 * writes the simulated register directly, so the trace still starts with the routine's own first
 * step.
 */
#include <gmock/gmock.h>

#include "tests/support/traced_cpu.h"

namespace {

using testing::IsEmpty;
using stop = traced_cpu::stop;

struct HypStub : testing::Test {
  traced_cpu cpu{demo_image()};

  void SetUp() override {
    for (int reg = 0; reg <= 12; ++reg) cpu.set(reg, pattern(reg));
  }

  // Gives each register its own repeated digit: r5 holds 0x55555555 and r12 holds 0xCCCCCCCC, so a
  // swapped register shows up as well as a cleared one.
  static uint32_t pattern(int reg) { return 0x1111'1111 * static_cast<uint32_t>(reg); }

  void expect_kept(const std::vector<int>& registers) const {
    for (int reg : registers) EXPECT_EQ(cpu.get(reg), pattern(reg)) << "r" << reg;
  }

  void install() { cpu.cp15["HVBAR"] = cpu.address("hyp_stub_vector_table"); }
};

// r4 is absent from the list, so the routine may change it even when it has nothing to do.
TEST_F(HypStub, SetUpTouchesNothingOutsideHypMode) {
  EXPECT_EQ(cpu.call("hyp_stub_setup"), stop::returned);
  EXPECT_THAT(cpu.steps, IsEmpty());
  expect_kept({0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12});
}

TEST_F(HypStub, SetUpMakesHypModeNeutralAndEnablesAGicIfThereIsOne) {
  // HDCR starts as 0xFE6 and ends as 6: only its low five bits, the event counter count, survive.
  // SCTLR goes from 0xFFFFFFDF to 0xFFE7FE7F, which sets bit 5 and clears bits 7, 8, 19 and 20.
  const trace neutral = {assignment("HVBAR", cpu.address("hyp_stub_vector_table")),
                         "HCR=0",
                         "HCPTR=0",
                         "HSTR=0",
                         "HSCTLR=0",
                         "read HDCR",
                         "HDCR=6",
                         "read SCTLR",
                         "SCTLR=ffe7fe7f",
                         "read MIDR",
                         "VPIDR=412fc0f1",
                         "read MPIDR",
                         "VMPIDR=80000102",
                         "read ID_PFR1"};
  // The write ORs 9 into the initial 6, giving 0xF. The read back then decides whether ICH_HCR may
  // be accessed.
  const trace enable_gic = {"read ICC_HSRE", "ICC_HSRE=f", "ISB", "read ICC_HSRE"};
  const struct {
    uint32_t id_pfr1, sre_stuck;
    trace steps;
  } cases[] = {{0x0FFF'FFFF, 0, neutral},
               {0x1000'0000, 1, neutral + enable_gic},
               {0x1000'0000, 0, neutral + enable_gic + trace{"ICH_HCR=0"}}};

  for (const auto& [id_pfr1, sre_stuck, steps] : cases) {
    cpu.status = hyp_mode;
    cpu.cp15 = {{"MIDR", traced_cpu::cortex_a15}, {"MPIDR", 0x8000'0102}, {"HDCR", 0xFE6},
                {"SCTLR", 0xFFFF'FFDF},           {"ID_PFR1", id_pfr1},   {"ICC_HSRE", 6}};
    // A mask of bits that read as zero whatever is written; 1 imitates a system register interface
    // that cannot be enabled.
    cpu.stuck_at_zero["ICC_HSRE"] = sre_stuck;
    cpu.steps.clear();
    EXPECT_EQ(cpu.call("hyp_stub_setup"), stop::returned);
    EXPECT_EQ(cpu.steps, steps);
    EXPECT_EQ(cpu.status, hyp_mode);
    expect_kept({0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12});
  }
}

TEST_F(HypStub, MovesTheVectorBase) {
  install();
  EXPECT_EQ(cpu.call("hyp_call_set_vector_base", {0x1234'5600}), stop::returned);
  EXPECT_EQ(cpu.steps, (trace{"HVC", "HVBAR=12345600", "ERET"}));
  EXPECT_EQ(cpu.status, svc_mode);
  EXPECT_EQ(cpu.get(0), 0U);
  expect_kept({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
}

TEST_F(HypStub, RestartsAtAnAddressInHypMode) {
  install();
  cpu.kernel_entry = cpu.address("boot_heap");
  EXPECT_EQ(cpu.call("restart_in_hyp", {*cpu.kernel_entry}), stop::entered_kernel);
  EXPECT_EQ(cpu.steps, trace{"HVC"});
  EXPECT_EQ(cpu.status, hyp_mode);
}

TEST_F(HypStub, RefusesAnyOtherFunction) {
  install();
  // Entering 8 bytes into the routine goes straight to its HVC, with 2 in r0 as the function
  // number.
  const uint32_t the_call = cpu.address("hyp_call_set_vector_base") + 8;
  EXPECT_EQ(cpu.run(the_call, {2}), stop::returned);
  EXPECT_EQ(cpu.steps, (trace{"HVC", "ERET"}));
  EXPECT_EQ(cpu.get(0), 0x0BAD'CA11U);
  expect_kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
}

TEST_F(HypStub, EveryOtherExceptionStopsInItsSlot) {
  // Slot 5, where an HVC from a lower mode arrives, is left out of both tables. hyp_return_vectors
  // also handles slot 2, which takes an HVC made in Hyp mode itself.
  const std::map<std::string, std::vector<uint32_t>> stopping_slots = {
      {"hyp_stub_vector_table", {0, 1, 2, 3, 4, 6, 7}}, {"hyp_return_vectors", {0, 1, 3, 4, 6, 7}}};
  for (const auto& [table, slots] : stopping_slots) {
    for (uint32_t slot : slots) {
      const uint32_t vector = cpu.address(table) + 4 * slot;
      EXPECT_EQ(cpu.run(vector), stop::halted);
      // The program counter is still at the vector, so the slot branches to itself.
      EXPECT_EQ(cpu.get(15), vector);
    }
  }
}

}  // namespace
