// A kernel that only reports what it was handed, and so shows how a real one finds each thing. It
// runs with the MMU off, and reads the stub's records by their documented offsets and not through
// the stub's headers, so that a change to either side shows.

#include <cstring>

#include "cpu/registers.h"
#include "demo/device_tree.h"
#include "demo/report.h"
#include "demo/sha256.h"
#include "efi_stub/cpu_registers.h"
#include "freestanding/byte_order.h"

struct entry_state {
  uint32_t r0;
  uint32_t r1;
  const uint8_t* r2;
  const uint8_t* start;
};

namespace {

const char* mode_name(uint32_t mode) {
  if (mode == MODE_HYP) return "HYP";
  return mode == MODE_SVC ? "SVC" : "neither SVC nor HYP";
}

// True if the processor is as a kernel may expect it.
bool report_processor() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t mode = cpsr & PSR_MODE;
  const uint32_t control = mode == MODE_HYP ? read_hsctlr() : read_sctlr();
  report("mode", "%s", mode_name(mode));
  report("masked", "%s%s%s", (cpsr & PSR_I) != 0 ? "I" : "-", (cpsr & PSR_F) != 0 ? "F" : "-",
         (cpsr & PSR_A) != 0 ? "A" : "-");
  report("MMU", (control & SCTLR_M) != 0 ? "on" : "off");
  report("data cache", (control & SCTLR_C) != 0 ? "on" : "off");
  return (mode == MODE_SVC || mode == MODE_HYP) && (control & (SCTLR_M | SCTLR_C)) == 0;
}

// The kernel's second word is the size of its body, and the body's digest follows the body.
bool report_own_bytes(const uint8_t* start) {
  const uint32_t size = read_le32(start + 4);
  const digest_text digest = sha256({start, size});
  const uint32_t seal_size = digest.size() - 1;
  const bool intact = memcmp(digest.data(), start + size, seal_size) == 0;
  report("own bytes", "%u, %s", size + seal_size, intact ? "intact" : "DAMAGED");
  return intact;
}

}  // namespace

extern "C" [[noreturn]] void demo_main(const entry_state& entry) {
  write_text("Quarn demo kernel\n");
  report("entry address", "%#p", entry.start);
  report("r0", "%#p", entry.r0);
  report("r1", "%#p", entry.r1);
  report("r2", "%#p", entry.r2);
  const bool processor_ready = report_processor();
  const bool intact = report_own_bytes(entry.start);
  report_boot_data(entry.r2);
  finish(entry.r0 == 0 && processor_ready && intact);
}
