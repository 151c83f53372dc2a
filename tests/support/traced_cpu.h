// Runs the image's own code in Unicorn, on a processor of any make: every instruction that touches
// CP15, the mode or HYP state is answered here and recorded. It has no caches and no MMU; what it
// shows is what the code asks of them, and in which order.
#pragma once

#include <unicorn/unicorn.h>

#include <functional>
#include <map>

#include "tests/support/packed_image.h"

constexpr uint32_t mode_mask = 0x1F;
constexpr uint32_t svc_mode = 0x13;
constexpr uint32_t hyp_mode = 0x1A;

using trace = std::vector<std::string>;

// How a write to a CP15 register is traced: "SCTLR=1005".
std::string assignment(const std::string& name, uint32_t value);

class traced_cpu {
 public:
  enum class stop { returned, entered_kernel, halted };

  static constexpr uint32_t cortex_a15 = 0x412F'C0F1;
  static constexpr uint8_t untouched = 0xA5;  // what RAM holds until it is written

  // Loads the image at `base`, in RAM that reaches 1 MiB beyond it. The processor is a Cortex-A15
  // in SVC mode with the MMU off.
  explicit traced_cpu(const packed_image& image, uint32_t base = 0x8010'0000);
  traced_cpu(const traced_cpu&) = delete;
  ~traced_cpu();

  // Makes sure of RAM there. Any access outside RAM throws, and so does an unaligned one.
  void add_ram(uint32_t address, uint32_t size);
  void write(uint32_t address, const bytes& contents);
  [[nodiscard]] bytes read(uint32_t address, size_t size) const;
  [[nodiscard]] uint32_t word(uint32_t address) const;

  [[nodiscard]] uint32_t get(int number) const;
  void set(int number, uint32_t value);
  [[nodiscard]] uint32_t address(const std::string& symbol) const;

  // Runs from `entry`, with `arguments` in r0 and up, until the code returns, reaches
  // `kernel_entry` or branches to itself.
  stop run(uint32_t entry, const std::vector<uint32_t>& arguments = {});
  stop call(const std::string& symbol, const std::vector<uint32_t>& arguments = {});

  // CP15 registers by name. One that is not listed reads as 0.
  std::map<std::string, uint32_t> cp15;
  std::map<std::string, uint32_t> stuck_at_zero;  // bits that a write does not set
  uint32_t dirty_tests = 0;  // how often "test, clean and invalidate" still finds a dirty line

  uint32_t status = svc_mode;         // bits 8 to 0 of the CPSR: the masks and the mode
  std::map<uint32_t, uint32_t> spsr;  // by mode
  std::optional<uint32_t> kernel_entry;

  // Called when execution reaches an address.
  std::map<uint32_t, std::function<void()>> watches;

  // "read CTR", "SCTLR=1005", "invalidate I", "HVC" and so on.
  trace steps;
  std::string console;
  std::vector<uint32_t> loads;
  std::vector<uint32_t> stores;

 private:
  void before_instruction(uint32_t pc);
  void before_access(uc_mem_type type, uint32_t address, int size);
  [[nodiscard]] bool condition_holds(uint32_t instruction) const;
  std::optional<uint32_t> emulate(uint32_t instruction, uint32_t pc);
  void access_cp15(uint32_t instruction);
  void end(stop reason);
  void fail(const std::string& why);

  const packed_image& image_;
  uint32_t base_;
  uc_engine* engine_ = nullptr;
  std::map<uint32_t, bytes> ram_;  // by address, in blocks of 1 MiB
  uint32_t elr_hyp_ = 0;
  uint32_t instructions_left_ = 0;
  std::optional<stop> stopped_;
  std::string fault_;
};
