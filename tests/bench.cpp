// What a boot of the shipped image costs. QEMU counts the instructions, so the figures do not
// depend on the machine that measures them.

#include <algorithm>
#include <cstdio>

#include "freestanding/byte_order.h"
#include "image/layout.h"
#include "tests/support/packed_image.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

constexpr uint32_t kernel_address = TEXT_OFFSET;  // RAM begins at 0
constexpr uint8_t paint = 0xA5;

struct boot_cost {
  uint64_t instructions;
  uint64_t in_decoder;
  uint32_t heap;
  uint32_t stack;
};

uint64_t instructions_so_far(debugged_machine& machine) {
  const std::string state = machine.monitor("info replay");
  return std::stoull(state.substr(state.find("count = ") + 8));
}

// `runs_at` is where the image is by the time it unpacks.
boot_cost measure(const packed_image& image, const bytes& kernel, uint32_t loaded_at,
                  uint32_t runs_at) {
  // The stack's depth shows in how much paint is gone.
  bytes memory = image.file;
  memory.resize(runs_at - loaded_at + image["stack_end"], paint);
  debugged_machine machine({"-M", "none", "-m", "1024", "-cpu", "cortex-a15", "-icount",
                            "shift=0,rr=record,rrfile=replay"},
                           {{loaded_at, memory}});
  machine.set(debugged_machine::pc, loaded_at);

  boot_cost cost = {};
  machine.run_to(runs_at + image["xz_dec_run"]);
  const uint64_t before_decoder = instructions_so_far(machine);
  cost.heap = read_le32(machine.read(runs_at + image["boot_heap_cursor"], 4).data()) -
              (runs_at + image["boot_heap"]);  // the decoder takes all that it needs at set-up
  machine.run_to(machine.get(debugged_machine::lr));
  cost.in_decoder = instructions_so_far(machine) - before_decoder;
  machine.run_to(kernel_address);
  cost.instructions = instructions_so_far(machine);

  if (machine.read(kernel_address, static_cast<uint32_t>(kernel.size())) != kernel) {
    throw std::runtime_error("the kernel did not arrive intact");
  }
  const bytes stack = machine.read(runs_at + image["bss_end"], BOOT_STACK_SIZE);
  cost.stack = static_cast<uint32_t>(
      stack.end() - std::ranges::find_if(stack, [](uint8_t byte) { return byte != paint; }));
  return cost;
}

void print_cost(const char* title, const boot_cost& cost, size_t kernel_size) {
  const auto total = static_cast<double>(cost.instructions);
  printf("%-20s %.1f instructions per kernel byte, %.2f%% outside the decoder\n", title,
         total / static_cast<double>(kernel_size),
         100 * (total - static_cast<double>(cost.in_decoder)) / total);
}

void benchmark(const fs::path& kernel_file) {
  const bytes kernel = read_file(kernel_file);
  const packed_image image = pack(kernel);
  const auto kernel_end = static_cast<uint32_t>(kernel_address + kernel.size());

  // Beyond 128 MiB the image would take its own neighbourhood for the start of RAM.
  const uint32_t above = (kernel_end | 0xF'FFFF) + 1;
  if (above >= 0x800'0000) throw std::runtime_error("the kernel must be smaller than 127 MiB");
  const boot_cost in_place = measure(image, kernel, above, above);
  const boot_cost moved = measure(image, kernel, 0, relocated_address(image, 0, kernel_end));

  printf("%-20s %zu bytes, packed into an image of %zu\n", "kernel", kernel.size(),
         image.file.size());
  print_cost("in place", in_place, kernel.size());
  print_cost("with relocation", moved, kernel.size());
  printf("%-20s %u bytes\n", "code and constants",
         image["compressed_payload"] - image["boot_start"]);
  printf("%-20s %u of %u bytes\n", "peak heap", std::max(in_place.heap, moved.heap),
         BOOT_HEAP_SIZE);
  printf("%-20s %u of %u bytes\n", "peak stack", std::max(in_place.stack, moved.stack),
         BOOT_STACK_SIZE);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    benchmark(argc > 1 ? argv[1] : u_boot);
  } catch (const std::exception& error) {
    fprintf(stderr, "bench: %s\n", error.what());
    return 1;
  }
}
