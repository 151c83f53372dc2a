// A machine in QEMU, and what the demo kernel reports from inside it.
#pragma once

#include <map>

#include "tests/support/host.h"

struct boot_report {
  int status;           // QEMU's, and so the demo kernel's
  std::string console;  // the serial port, without carriage returns
  std::string text;     // the demo kernel's lines

  // The values of the lines with this name.
  [[nodiscard]] std::vector<std::string> all(const std::string& name) const;

  // The value of the one line with this name; "(none)" if there is no such line.
  std::string operator[](const std::string& name) const;
};

// The options that every machine has. The character device "console" is its standard input and
// output, and it writes into the directory that it runs in.
command qemu_command(const command& options);

// Waits for a machine that was started with qemu_command in `directory` to end.
boot_report finish_boot(child_process& qemu, const scratch_directory& directory);

// A machine with no firmware, stopped before its first instruction, and a debugger that takes the
// boot loader's place.
class debugged_machine {
 public:
  enum register_number { r0 = 0, r1 = 1, r2 = 2, sp = 13, lr = 14, pc = 15, cpsr = 25 };

  // `memory` maps addresses to what they hold at the start.
  debugged_machine(const command& options, const std::map<uint32_t, bytes>& memory);

  uint32_t get(register_number number);
  void set(register_number number, uint32_t value);
  bytes read(uint32_t address, uint32_t size);
  std::string monitor(const std::string& line);

  // Throws if the machine ends without getting there.
  void run_to(uint32_t address);

  boot_report run_to_end();

 private:
  std::string receive();
  std::string ask(const std::string& packet);

  scratch_directory directory_;
  child_process qemu_;
};
