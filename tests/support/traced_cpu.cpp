/*
 * Runs the ARM code of a packed image in the Unicorn engine and keeps a trace of it. Before each
 * instruction a hook decides whether the run is over, whether the class carries the instruction
 * out itself, or whether the engine does. CP15, the mode changes and HYP mode are modelled here,
 * and leave their traces in `steps`. The hooks cannot return a result, so end() and fail() note a
 * reason and stop the engine, and run() then returns or throws.
 */
#include "tests/support/traced_cpu.h"

#include <sanitizer/lsan_interface.h>

#include <sstream>

#include "freestanding/byte_order.h"

namespace {

// Memory is mapped in whole blocks of this size, at multiples of it.
constexpr uint32_t block_size = 0x10'0000;
// Goes into LR at the start of a run, so that arriving here means the called code has returned.
constexpr uint32_t return_address = 0x7777'7770;
constexpr uint32_t flags_mask = 0xF000'0000;
constexpr uint32_t zero_flag = 0x4000'0000;

// `has_value` tells a register, whose written value is kept, from an operation, whose operand has
// to be 0.
struct cp15_name {
  const char* name;
  bool has_value;
};

// By opc1, CRn, CRm and opc2, one hexadecimal digit each. Written from the architecture's manual,
// and on purpose not shared with the code under test.
const std::map<uint32_t, cp15_name> cp15_names = {
    {0x0000, {"MIDR", true}},
    {0x0001, {"CTR", true}},
    {0x0005, {"MPIDR", true}},
    {0x0011, {"ID_PFR1", true}},
    {0x0014, {"ID_MMFR0", true}},
    {0x0015, {"ID_MMFR1", true}},
    {0x0100, {"SCTLR", true}},
    {0x0200, {"TTBR0", true}},  // on a protection unit: data cacheable
    {0x0201, {"I-cacheable", true}},
    {0x0202, {"TTBCR", true}},
    {0x0300, {"DACR", true}},  // on a protection unit: bufferable
    {0x0500, {"D-access", true}},
    {0x0501, {"I-access", true}},
    {0x0670, {"D-region7", true}},
    {0x0671, {"I-region7", true}},
    {0x0700, {"invalidate v3", false}},
    {0x0750, {"invalidate I", false}},
    {0x0754, {"CP15 ISB", false}},
    {0x0756, {"invalidate predictor", false}},
    {0x0760, {"invalidate D", false}},
    {0x0770, {"invalidate both", false}},
    {0x07A4, {"drain", false}},
    {0x07E0, {"clean D", false}},
    {0x07E1, {"clean line", true}},
    {0x07E2, {"clean index", true}},
    {0x07E3, {"test and clean", false}},
    {0x07F0, {"clean unified", false}},
    {0x0870, {"invalidate TLB", false}},
    {0x4000, {"VPIDR", true}},
    {0x4005, {"VMPIDR", true}},
    {0x4100, {"HSCTLR", true}},
    {0x4110, {"HCR", true}},
    {0x4111, {"HDCR", true}},
    {0x4112, {"HCPTR", true}},
    {0x4113, {"HSTR", true}},
    {0x4C00, {"HVBAR", true}},
    {0x4C95, {"ICC_HSRE", true}},
    {0x4CB0, {"ICH_HCR", true}},
};

// The engine's numbers for SP, LR and PC do not follow on from that of R0, so they need cases of
// their own.
int unicorn_register(int number) {
  if (number == 13) return UC_ARM_REG_SP;
  if (number == 14) return UC_ARM_REG_LR;
  return number == 15 ? UC_ARM_REG_PC : UC_ARM_REG_R0 + number;
}

uint32_t read_register(uc_engine* engine, int id) {
  uint32_t value = 0;
  uc_reg_read(engine, id, &value);
  return value;
}

void check(uc_err error) {
  if (error != UC_ERR_OK) throw std::runtime_error(uc_strerror(error));
}

}  // namespace

// Unicorn does not release all of its own memory once code has been overwritten.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so";
}

// The value is in hexadecimal without a prefix: "SCTLR" and 0x20 give "SCTLR=20".
std::string assignment(const std::string& name, uint32_t value) {
  std::ostringstream text;
  text << name << '=' << std::hex << value;
  return text.str();
}

traced_cpu::traced_cpu(const packed_image& image, uint32_t base) : image_(image), base_(base) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine_));
  cp15 = {{"MIDR", cortex_a15}, {"CTR", 0x8444'C004}, {"ID_MMFR0", 0x1020'1105}, {"SCTLR", 0x20}};

  // The engine takes plain function pointers, so the object comes back through the user pointer.
  // It must therefore stay at its address while the engine is open.
  const uc_cb_hookcode_t on_code = [](uc_engine*, uint64_t pc, uint32_t, void* self) {
    static_cast<traced_cpu*>(self)->before_instruction(static_cast<uint32_t>(pc));
  };
  const uc_cb_hookmem_t on_access = [](uc_engine*, uc_mem_type type, uint64_t address, int size,
                                       int64_t, void* self) {
    static_cast<traced_cpu*>(self)->before_access(type, static_cast<uint32_t>(address), size);
  };
  uc_hook hook = 0;
  // A range that begins at 1 and ends at 0, with the end below the beginning, makes the hook cover
  // all addresses.
  check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0));
  check(uc_hook_add(engine_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(on_access), this, 1, 0));

  // The return address needs memory behind it, as before_instruction reads the word there before
  // it compares the address.
  add_ram(return_address, 4);
  add_ram(base, image["image_end"] + block_size);
  write(base, image.file);
  set(13, address("stack_end"));
  // Runs before the first instruction of the function, while r0 still holds the character.
  watches[address("console_put_char")] = [this] { console += static_cast<char>(get(0)); };
}

traced_cpu::~traced_cpu() {
  uc_close(engine_);
}

void traced_cpu::add_ram(uint32_t address, uint32_t size) {
  // Computed in 64 bits, so that a range up to the top of the address space does not wrap to 0.
  // For 4 bytes at 0x7777'7770 the loop maps the one block at 0x7770'0000.
  const uint64_t end = std::min(uint64_t{address} + size, uint64_t{1} << 32);
  for (uint64_t block = address - address % block_size; block < end; block += block_size) {
    const auto [entry, added] =
        ram_.try_emplace(static_cast<uint32_t>(block), block_size, untouched);
    // Only a new block is mapped, so adding the same range again keeps its contents. The engine
    // works directly on the memory in `ram_`, which must stay in place until uc_close.
    if (added) check(uc_mem_map_ptr(engine_, block, block_size, UC_PROT_ALL, entry->second.data()));
  }
}

void traced_cpu::write(uint32_t address, const bytes& contents) {
  add_ram(address, static_cast<uint32_t>(contents.size()));
  check(uc_mem_write(engine_, address, contents.data(), contents.size()));
}

bytes traced_cpu::read(uint32_t address, size_t size) const {
  bytes contents(size);
  check(uc_mem_read(engine_, address, contents.data(), size));
  return contents;
}

uint32_t traced_cpu::word(uint32_t address) const {
  // Reads the block itself without asking the engine. The address has to be mapped, or `at`
  // throws, and the word must not cross the end of a block.
  return read_le32(&ram_.at(address - address % block_size)[address % block_size]);
}

uint32_t traced_cpu::get(int number) const {
  return read_register(engine_, unicorn_register(number));
}

void traced_cpu::set(int number, uint32_t value) {
  uc_reg_write(engine_, unicorn_register(number), &value);
}

uint32_t traced_cpu::address(const std::string& symbol) const {
  return base_ + image_[symbol];
}

traced_cpu::stop traced_cpu::run(uint32_t entry, const std::vector<uint32_t>& arguments) {
  // The arguments go into r0 and up. The stack pointer, the memory and the traces carry over from
  // earlier runs.
  for (size_t i = 0; i < arguments.size(); ++i) set(static_cast<int>(i), arguments[i]);
  set(14, return_address);
  stopped_.reset();
  instructions_left_ = 100'000'000;
  // The end address 1 is never reached, since ARM instructions lie at multiples of 4. With no
  // limit on time or count either, it is up to the hooks to stop the run.
  const uc_err error = uc_emu_start(engine_, entry, 1, 0, 0);
  // With neither a stop nor a fault noted, the engine gave up by itself, and its own error is
  // reported. `fault_` is not cleared, so after one failure every later run throws too.
  if (!stopped_ || !fault_.empty()) {
    throw std::runtime_error((fault_.empty() ? uc_strerror(error) : fault_) + " at " +
                             hex(get(15)));
  }
  return *stopped_;
}

traced_cpu::stop traced_cpu::call(const std::string& symbol,
                                  const std::vector<uint32_t>& arguments) {
  return run(address(symbol), arguments);
}

void traced_cpu::end(stop reason) {
  stopped_ = reason;
  uc_emu_stop(engine_);
}

void traced_cpu::fail(const std::string& why) {
  // Keeps the first reason, as later ones may only follow from it.
  if (fault_.empty()) fault_ = why;
  uc_emu_stop(engine_);
}

void traced_cpu::before_access(uc_mem_type type, uint32_t address, int size) {
  if (address % static_cast<uint32_t>(size) != 0) fail("unaligned access to " + hex(address));
  (type == UC_MEM_WRITE ? stores : loads).push_back(address);
}

void traced_cpu::before_instruction(uint32_t pc) {
  constexpr uint32_t branch_to_itself = 0xEAFF'FFFE;
  // Watches come before the checks below, so one on the kernel's entry or on the return address
  // still runs.
  if (const auto watch = watches.find(pc); watch != watches.end()) watch->second();

  // An instruction that emulate() has dealt with is skipped by moving the PC, so the engine never
  // sees it.
  const uint32_t instruction = word(pc);
  if (pc == return_address) {
    end(stop::returned);
  } else if (pc == kernel_entry) {
    end(stop::entered_kernel);
  } else if (instruction == branch_to_itself) {
    end(stop::halted);
  } else if (--instructions_left_ == 0) {
    fail("an endless loop");
  } else if (const std::optional<uint32_t> next = emulate(instruction, pc)) {
    set(15, *next);
  }
}

bool traced_cpu::condition_holds(uint32_t instruction) const {
  const bool zero = (read_register(engine_, UC_ARM_REG_CPSR) & zero_flag) != 0;
  // Just EQ, NE and "always" are known. Others are refused, so that a new one in the code under
  // test cannot pass unnoticed.
  switch (instruction >> 28) {
    case 0x0: return zero;
    case 0x1: return !zero;
    case 0xE: return true;
    default: throw std::runtime_error("a condition that is not modelled: " + hex(instruction));
  }
}

// Returns where to go on if the instruction was one of ours.
std::optional<uint32_t> traced_cpu::emulate(uint32_t instruction, uint32_t pc) {
  const auto is = [&](uint32_t mask, uint32_t value) { return (instruction & mask) == value; };
  const auto destination = static_cast<int>(instruction >> 12 & 15);
  const auto source = static_cast<int>(instruction & 15);
  // The mode is kept in `status`, apart from the engine's own CPSR, which is used here only for
  // the condition flags.
  const uint32_t mode = status & mode_mask;

  if (is(0x0F00'0F10, 0x0E00'0F10)) {  // MRC, MCR
    // If the condition fails, the instruction is still ours and is stepped over without effect.
    if (condition_holds(instruction)) access_cp15(instruction);
  } else if (is(0xFFFF'0FFF, 0xE10F'0000)) {  // MRS from the CPSR
    set(destination, status);
  } else if (is(0xFFFF'0FFF, 0xE14F'0000)) {  // MRS from the SPSR
    set(destination, spsr[mode]);
  } else if (is(0xFFFF'FFF0, 0xE16F'F000)) {  // MSR to the SPSR
    spsr[mode] = get(source);
  } else if (is(0xFFFF'FF00, 0xE321'F000)) {  // MSR of a constant to the CPSR's control field
    // In HYP mode this fails whatever mode the constant names. The way out is ERET.
    if (mode == hyp_mode) fail("MSR cannot leave HYP mode");
    status = (status & ~0xFFU) | (instruction & 0xFF);
  } else if (is(0xFFFF'FFF0, 0xE12E'F300)) {  // MSR to ELR_hyp
    elr_hyp_ = get(source);
  } else if (instruction == 0xF57F'F06F) {
    steps.emplace_back("ISB");
  } else if (instruction == 0xE160'006E) {
    steps.emplace_back("ERET");
    status = spsr[hyp_mode];
    return elr_hyp_;
  } else if (instruction == 0xE140'0070) {
    steps.emplace_back("HVC");
    spsr[hyp_mode] = status;
    // ERET is to go on after the HVC, not at it.
    elr_hyp_ = pc + 4;
    status = (status & ~mode_mask) | hyp_mode;
    // The vector depends on where the call came from: offset 0x08 from HYP mode itself, 0x14 from
    // any other. With HVBAR at 0x8000, a call from outside goes to 0x8014.
    return cp15["HVBAR"] + (mode == hyp_mode ? 0x08 : 0x14);
  } else {
    // Leaves the instruction to the engine.
    return std::nullopt;
  }
  return pc + 4;
}

void traced_cpu::access_cp15(uint32_t instruction) {
  const uint32_t opc1 = instruction >> 21 & 7;
  // Packs the four fields into the key of the table: 0xEE8C'0F10 has opc1 4, CRn 12 and zeros for
  // the rest, which gives 0x4C00, HVBAR.
  const auto known = cp15_names.find(opc1 << 12 | (instruction >> 16 & 15) << 8 |
                                     (instruction & 15) << 4 | (instruction >> 5 & 7));
  // Registers with opc1 4 belong to HYP mode and are undefined in the others.
  if (known == cp15_names.end() || (opc1 == 4 && (status & mode_mask) != hyp_mode)) {
    fail("undefined instruction " + hex(instruction));
    return;
  }
  const auto [name, has_value] = known->second;
  const auto reg = static_cast<int>(instruction >> 12 & 15);
  const bool reading = (instruction >> 20 & 1) != 0;

  // With r15 as the destination the result goes to the flags. The zero flag says that nothing
  // dirty is left, which is how a cleaning loop ends. With `dirty_tests` at 2, two tests clear the
  // flag and the third sets it.
  if (reading && reg == 15) {
    uint32_t cpsr = read_register(engine_, UC_ARM_REG_CPSR) & ~flags_mask;
    if (dirty_tests == 0) cpsr |= zero_flag;
    if (dirty_tests > 0) --dirty_tests;
    uc_reg_write(engine_, UC_ARM_REG_CPSR, &cpsr);
    steps.emplace_back(name);
  } else if (reading) {
    set(reg, cp15[name]);
    steps.push_back(std::string("read ") + name);
  } else if (has_value) {
    // Bits that are stuck at zero get lost in the register, while the step below shows the value
    // as it was written. Code can thus find out by reading back that a bit did not hold.
    cp15[name] = get(reg) & ~stuck_at_zero[name];
    steps.push_back(assignment(name, get(reg)));
  } else {
    const bool is_barrier = known->first == 0x0754 || known->first == 0x07A4;
    if (is_barrier && (status & mode_mask) == hyp_mode && (cp15["HSCTLR"] & 0x20) == 0) {
      fail("a CP15 barrier that HSCTLR does not enable");
    }
    if (get(reg) != 0) fail(std::string(name) + " with an operand that is not 0");
    steps.emplace_back(name);
  }
}
