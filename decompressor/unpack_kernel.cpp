// Called once by continue_in_place: on the image's own 4 KiB stack, with the global offset table
// fixed up, the zero-initialised data cleared and the caches on where the processor allows it.

#include <cstdint>

#include "decompressor/boot_heap.h"
#include "decompressor/console.h"
#include "decompressor/halt.h"
#include "decompressor/payload_decompress.h"
#include "image/payload.h"

// Nothing in the image reads these: they are there for a debugger.
uint8_t* kernel_output_start;
uint32_t machine_type;

// Unpacks the kernel at `output`. Returns 0, or halts.
extern "C" int32_t unpack_kernel(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                                 uint32_t machine) {
  kernel_output_start = output;
  boot_heap_start = heap_start;
  boot_heap_end = heap_end;
  machine_type = machine;

  console_put_text("Uncompressing Quarn...");
  const auto length = static_cast<int32_t>(reinterpret_cast<uintptr_t>(payload_end) -
                                           reinterpret_cast<uintptr_t>(compressed_payload));
  if (payload_decompress(compressed_payload, length, output, halt_with_message) != 0) {
    halt_with_message("decompressor returned an error");
  }
  console_put_text(" done, booting the kernel.\n");
  return 0;
}
