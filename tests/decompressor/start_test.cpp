// Whole boots of the shipped code with every CP15 operation and memory access in view: what QEMU
// cannot show of both roads.

#include <gmock/gmock.h>

#include <algorithm>

#include "freestanding/byte_order.h"
#include "tests/support/device_trees.h"
#include "tests/support/traced_cpu.h"

namespace {

using testing::ElementsAreArray;
using stop = traced_cpu::stop;

constexpr uint32_t ram = 0x8000'0000;
// The translation table takes the 16 KiB below this address, from ram + 0x4000.
constexpr uint32_t kernel_address = ram + 0x8000;
constexpr uint32_t tree_address = 0x8800'0000;
// Bits 0 and 2 of SCTLR.
constexpr uint32_t mmu_and_data_cache = 0x5;

// A simulated CPU with 4 MiB of RAM at the kernel's destination. It stops on reaching
// kernel_entry, which a test may move if its tree describes other memory.
struct boot_rig : traced_cpu {
  boot_rig(const packed_image& image, uint32_t base) : traced_cpu(image, base) {
    add_ram(ram, 0x40'0000);
    kernel_entry = kernel_address;
  }

  // The watch outlives this call, so it holds its own copy of the name. It also holds this, so the
  // rig must stay where it is. The "> " prefix is what lets the entry through outline.
  void note_arrival(uint32_t at, const std::string& name) {
    watches[at] = [this, name] { steps.push_back("> " + name); };
  }

  // The trace cut down to the cache state, the ranges cleaned and the arrivals noted.
  [[nodiscard]] trace outline() const {
    trace lines;
    // The address that would extend the current range. Lines of 64 bytes at 0x80008000 and
    // 0x80008040 become one entry ending at 0x80008080, while a line anywhere else opens a new
    // one.
    uint32_t next_line = 0;
    for (const std::string& step : steps) {
      if (step.starts_with("clean line=")) {
        const auto line = static_cast<uint32_t>(std::stoul(step.substr(11), nullptr, 16));
        if (line != next_line) lines.push_back("clean " + hex(line) + "-" + hex(0));
        next_line = line + 64;
        // The end starts at offset 17: six characters of "clean ", ten of the start address and
        // the dash. This relies on hex giving ten characters.
        lines.back().replace(17, 10, hex(next_line));
      } else if (step.starts_with("TTBR0=")) {
        // The write of the table's base stands for the whole sequence that turns the MMU and
        // caches on.
        lines.emplace_back("caches on");
      } else if (step == "invalidate predictor") {
        // Likewise, the predictor invalidation marks the sequence that turns them off.
        lines.emplace_back("caches off");
      } else if (step.starts_with("> ") || step.starts_with("HVBAR") ||
                 step.starts_with("HSCTLR")) {
        lines.push_back(step);
      }
    }
    return lines;
  }

  // Checks the ARM boot convention: r0 is zero, r1 holds the machine type, r2 points at the tree,
  // and the MMU and data cache are off. The ASSERT leaves only this function, so the caller's
  // later checks still run.
  void expect_kernel_entered(stop reason, uint32_t machine, const bytes& kernel) {
    ASSERT_EQ(reason, stop::entered_kernel) << console;
    EXPECT_EQ(get(0), 0U);
    EXPECT_EQ(get(1), machine);
    EXPECT_EQ(get(2), tree_address);
    EXPECT_EQ(cp15["SCTLR"] & mmu_and_data_cache, 0U);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both kernels in full.
    EXPECT_TRUE(read(kernel_address, kernel.size()) == kernel);
  }
};

// Spells a range as outline does, widened to whole 64-byte lines: 0x80008010 to 0x80008041 becomes
// 0x80008000 to 0x80008080.
std::string cleaned(uint32_t start, uint32_t end) {
  return "clean " + hex(start & ~63U) + "-" + hex((end + 63) & ~63U);
}

uint32_t demo_end() {
  return kernel_address + static_cast<uint32_t>(demo_kernel().size());
}

// Boots as a boot loader would, with a tree that describes 256 MiB at ram. r0 holds a nonzero
// value on entry, so the zero found there at the end must come from the code under test.
stop boot_from_loader(boot_rig& cpu, uint32_t entry_offset = 0) {
  cpu.write(tree_address, make_tree({.children = {{"memory", memory_node({ram, 0x1000'0000})}}}));
  return cpu.run(cpu.address("image_start") + entry_offset, {0xDEAD, 1234, tree_address});
}

TEST(StartUp, WritesOnlyTheKernelItsTableAndItsOwnData) {
  const packed_image& image = demo_image();
  boot_rig cpu(image, ram + 0x20'0000);
  // Runs on arrival at the unpacker, when the BSS must be clear and the GOT adjusted. The word
  // just past the cleared 0x418 bytes must still hold its old value, so clearing too much is
  // caught as well.
  cpu.watches[cpu.address("unpack_kernel")] = [&] {
    EXPECT_EQ(cpu.read(cpu.address("bss_start"), 0x418), bytes(0x418, 0));
    EXPECT_EQ(cpu.word(cpu.address("bss_start") + 0x418), 0xA5A5'A5A5);
    // In the file a GOT entry is an offset from image_start. With the image at 0x80200000, an
    // entry of 0x1000 must by now read 0x80201000.
    for (uint32_t entry = image["got_start"]; entry < image["got_end"]; entry += 4) {
      EXPECT_EQ(cpu.word(cpu.address("image_start") + entry),
                cpu.address("image_start") + read_le32(&image.file[entry]));
    }
  };
  // Entering at 0x20 skips the first eight instruction words, which must therefore not be needed.
  cpu.expect_kernel_entered(boot_from_loader(cpu, /*entry_offset=*/0x20), 1234, demo_kernel());

  EXPECT_EQ(cpu.console, "Uncompressing Quarn... done, booting the kernel.\n");
  // 0xC0 is the pair of mask bits for IRQ and FIQ.
  EXPECT_EQ(cpu.status, 0xC0 | svc_mode);
  EXPECT_EQ(cpu.word(cpu.address("kernel_output_start")), kernel_address);
  EXPECT_EQ(cpu.word(cpu.address("machine_type")), 1234U);
  EXPECT_EQ(cpu.word(cpu.address("boot_heap_end")), cpu.address("stack_end") + 0x10000);

  const uint32_t data = cpu.address("data_start");
  const uint32_t heap_end = cpu.address("stack_end") + 0x10000;
  const uint32_t end = demo_end();
  // Two regions may be written: the translation table together with the kernel above it, and the
  // image from its data to the end of the heap. A store to the image's code would fail here.
  for (uint32_t store : cpu.stores) {
    ASSERT_TRUE((store >= ram + 0x4000 && store < end) || (store >= data && store < heap_end))
        << hex(store);
  }
  // The stack grows down towards bss_end, so bytes still untouched there show how deep it went.
  EXPECT_EQ(cpu.read(cpu.address("bss_end"), 0x800), bytes(0x800, traced_cpu::untouched))
      << "more than half of the stack is in use";
}

TEST(StartUp, CachesComeOnAsEarlyAsIsSafeAndWhatWasWrittenIsCleaned) {
  const packed_image& image = demo_image();
  const std::string kernel_cleaned = cleaned(kernel_address, demo_end());

  // The highest place at which the table is still far enough from the image.
  const uint32_t ram_start = ram + 0x20'0000;
  // The table starts at ram_start + 0x4000. With this base bss_end lies 0xFFFF8 bytes below it,
  // just under 1 MiB; with a base 8 bytes higher the caches have to wait until after
  // restart_point.
  const uint32_t bound = ram_start + 0x8000 - 0x10'3FF8 - image["bss_end"];
  for (const auto& [base, early] : {std::pair{bound, true}, {bound + 8, false}}) {
    boot_rig cpu(image, base);
    // The tree's memory begins 2 MiB above ram, so the kernel goes there and the rig's default
    // entry would never be reached.
    cpu.kernel_entry = ram_start + 0x8000;
    cpu.note_arrival(cpu.address("restart_point"), "restart_point");
    cpu.write(tree_address,
              make_tree({.children = {{"memory", memory_node({ram_start, 1 << 24})}}}));
    ASSERT_EQ(cpu.run(base, {0, 0, tree_address}), stop::entered_kernel);
    EXPECT_EQ(cpu.outline().at(0), early ? "caches on" : "> restart_point");
  }

  // Both images lie in the kernel's way and have to move. The one above kernel_address leaves the
  // table's place free, so the copying can run with caches on; the one at ram covers that place,
  // so the table must wait for the move.
  for (const auto& [base, early] : {std::pair{kernel_address + 0x100, true}, {ram, false}}) {
    boot_rig cpu(image, base);
    const uint32_t copy = relocated_address(image, base, demo_end());
    // The watch is set on the address where the copied code will be, before anything has been
    // copied there.
    cpu.note_arrival(copy + image["restart_point"], "the copy");
    cpu.expect_kernel_entered(boot_from_loader(cpu), 1234, demo_kernel());

    // Cleaning starts at restart_point rounded down to 32 bytes, and cleaned then widens the range
    // to 64-byte lines. It is expected only in the early case: a copy made with the data cache on
    // may not have reached memory when it is executed.
    const std::string copy_cleaned =
        cleaned((copy + image["restart_point"]) & ~31U, copy + image["stack_end"]);
    const trace until_unpacked =
        early ? trace{"caches on", copy_cleaned, "> the copy"} : trace{"> the copy", "caches on"};
    // The kernel is cleaned before the caches go off, since from then on it is read from memory.
    EXPECT_THAT(cpu.outline(),
                ElementsAreArray(until_unpacked + trace{kernel_cleaned, "caches off"}));
  }
}

TEST(StartUp, TheHypVectorsFollowTheImageBeforeItMoves) {
  const packed_image& image = demo_image();
  boot_rig cpu(image, ram);
  cpu.status = hyp_mode;
  const uint32_t copy = relocated_address(image, ram, demo_end());
  int calls_of_the_original = 0;
  // Watches the trap handler at its original address; the moved one would not be counted. It must
  // run once, in Hyp mode and before the word at the copy's restart_point is written, so HVBAR
  // already points to the new place when the code arrives there.
  cpu.watches[cpu.address("hyp_stub_trap")] = [&] {
    ++calls_of_the_original;
    EXPECT_EQ(cpu.status & mode_mask, hyp_mode);
    EXPECT_LT(std::ranges::count(cpu.stores, copy + image["restart_point"]), 1);
  };
  cpu.expect_kernel_entered(boot_from_loader(cpu), 1234, demo_kernel());

  EXPECT_EQ(calls_of_the_original, 1);
  // 0x1C0 masks asynchronous aborts, IRQ and FIQ.
  EXPECT_EQ(cpu.status, 0x1C0 | hyp_mode);
  EXPECT_EQ(cpu.outline(),
            (trace{assignment("HVBAR", cpu.address("hyp_stub_vector_table")), "HSCTLR=0",
                   assignment("HVBAR", copy + image["hyp_stub_vector_table"]), "caches on",
                   cleaned(kernel_address, demo_end()), "caches off",
                   assignment("HVBAR", copy + image["hyp_return_vectors"])}));
}

TEST(StartUp, AKernelOfAnyLengthArrivesWholeFromAnyWordAddress) {
  // Neither length is a multiple of four, and the load address is aligned to no more than a word,
  // so copying that assumed either would lose or shift bytes.
  for (const size_t size : {size_t{1}, size_t{0x1'0203}}) {
    const bytes kernel = noise(size);
    const packed_image image = pack(kernel);
    boot_rig cpu(image, ram + 0x7004);
    cpu.expect_kernel_entered(boot_from_loader(cpu), 1234, kernel);
  }
}

TEST(StartUp, ABadPayloadHaltsWithItsMessageAndWritesNothingPastTheKernel) {
  const packed_image& good = demo_image();
  const uint32_t start = good["compressed_payload"];
  const uint32_t trailer = good["inflated_size_trailer"];
  const auto size = static_cast<uint32_t>(demo_kernel().size());
  const std::string corrupt = "XZ-compressed data is corrupt";

  const scratch_directory scratch;
  // Makes a valid stream with other settings. xz removes its input, so the file is written anew
  // for each call, and --force replaces the stream left by the call before.
  const auto other_stream = [&](const command& xz_options) {
    write_file(scratch / "kernel", to_bytes("another kernel"));
    output_of(command{"xz", "--force", "kernel"} + xz_options, scratch.path());
    return read_file(scratch / "kernel.xz");
  };
  const std::string unsupported =
      "Input was encoded with settings that are not supported by this XZ decoder";
  // Offsets count from the start of the image file. The last row lowers the recorded size by one,
  // leaving the decoder one byte too little room; it replaces the two low bytes of the trailer and
  // keeps the upper two.
  const struct {
    uint32_t offset;
    bytes replacement;
    std::string message;
  } cases[] = {
      {start, {0x1F, 0x8B}, "Input is not in the XZ format (wrong magic bytes)"},
      {start, other_stream({"--check=sha256"}), unsupported},
      {start, other_stream({"--check=crc32", "--x86", "--lzma2"}), unsupported},
      {start + 2000, {static_cast<uint8_t>(good.file[start + 2000] ^ 1)}, corrupt},
      {trailer - 1, {0}, corrupt},
      {start + 3000, bytes(trailer - start - 3000, 0), corrupt},  // cut, and the rest erased
      {trailer, {static_cast<uint8_t>(size - 1), static_cast<uint8_t>((size - 1) >> 8)}, corrupt},
  };
  for (const auto& [offset, replacement, message] : cases) {
    SCOPED_TRACE(hex(offset - start));
    boot_rig cpu(good, ram + 0x20'0000);
    // Patches the loaded copy, so the shared demo image stays intact for the next case.
    cpu.write(cpu.address("image_start") + offset, replacement);
    EXPECT_EQ(boot_from_loader(cpu), stop::halted);
    EXPECT_EQ(cpu.console, "Uncompressing Quarn...\n\n" + message + "\n\n -- System halted");

    // The limit is read back from the patched image. In the last case it is one less than the
    // kernel's size, so even the kernel's final byte must not have been written.
    const uint32_t room = read_le32(cpu.read(cpu.address("inflated_size_trailer"), 4).data());
    EXPECT_EQ(cpu.read(kernel_address + room, 0x1000), bytes(0x1000, traced_cpu::untouched));
  }
}

TEST(StartUp, AnOverflowReportHaltsWithoutAnyFixUp) {
  traced_cpu cpu(image_with_unused());
  // Calling the function directly skips the start-up code that adjusts the GOT, so the message has
  // to be printed without it.
  EXPECT_EQ(cpu.call("report_buffer_overflow", {0}), stop::halted);
  EXPECT_EQ(cpu.console, "\n\ndetected buffer overflow\n\n -- System halted");
}

TEST(UefiReentry, EachModeAndMmuStateEndsInTheKernelWithTheRightRangesCleaned) {
  constexpr uint32_t base = 0x8FE0'0000;
  constexpr uint32_t tree_size = 0x20'0000;
  // Bit 30 of HSCTLR, which makes exceptions enter in Thumb state. The vectors are ARM code, so
  // the third case expects it cleared before HVBAR is set.
  constexpr uint32_t thumb_exceptions = 1 << 30;
  const packed_image& image = demo_image();
  // The part that still runs once the firmware's caches are off, and so must be in memory by then.
  const std::string code =
      cleaned(base + image["run_cpu_cache_op"], base + image["uefi_stack_offset"]);
  const std::string tree = cleaned(tree_address, tree_address + tree_size);
  const std::string kernel = cleaned(kernel_address, demo_end());
  const std::string stub_vectors = assignment("HVBAR", base + image["hyp_stub_vector_table"]);
  const std::string return_vectors = assignment("HVBAR", base + image["hyp_return_vectors"]);

  const struct {
    // In 0x1025 the MMU, data cache, CP15 barriers and instruction cache are on; 0x0020 leaves
    // only the barriers. The tree is cleaned only where the MMU and data cache start on, and
    // "caches on" is expected only where they start off.
    uint32_t mode, sctlr, hsctlr;
    // The two differ only in the last case, which drops from Hyp to SVC mode to unpack and returns
    // through hyp_return_vectors for the kernel.
    uint32_t status_unpacking, status_in_kernel;
    trace outline;
  } cases[] = {
      {svc_mode, 0x1025, 0, svc_mode, svc_mode, {code, tree, "> unpack", kernel, "caches off"}},
      {svc_mode,
       0x0020,
       0,
       svc_mode,
       svc_mode,
       {code, "caches on", "> unpack", kernel, "caches off"}},
      {hyp_mode,
       0x0020,
       0x1025 | thumb_exceptions,
       hyp_mode,
       hyp_mode,
       {code, "HSCTLR=1025", return_vectors, tree, "> unpack", kernel, "caches off",
        "HSCTLR=1020"}},
      // Here the firmware has also left the CP15 barriers disabled.
      {hyp_mode,
       0x0020,
       0x1000,
       0x1C0 | svc_mode,
       0x1C0 | hyp_mode,
       {"HSCTLR=1020", code, stub_vectors, "HSCTLR=0", "caches on", "> unpack", kernel,
        "caches off", return_vectors}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(hex(test.mode) + " " + hex(test.sctlr | test.hsctlr));
    boot_rig cpu(image, base);
    cpu.status = test.mode;
    cpu.cp15["SCTLR"] = test.sctlr;
    cpu.cp15["HSCTLR"] = test.hsctlr;
    cpu.set(13, 0xBAD0'0000);  // the firmware's stack is not to be used
    // The stack pointer must be exactly at the top of the image's own stack here, so nothing is
    // left pushed before the unpacker starts.
    cpu.watches[cpu.address("unpack_kernel")] = [&] {
      cpu.steps.emplace_back("> unpack");
      EXPECT_EQ(cpu.status, test.status_unpacking);
      EXPECT_EQ(cpu.get(13), cpu.address("stack_end"));
    };

    // UEFI passes no machine number, so r1 is expected to be all ones.
    cpu.expect_kernel_entered(
        cpu.call("enter_from_efi_stub", {kernel_address, tree_address, tree_size}), 0xFFFF'FFFF,
        demo_kernel());
    EXPECT_EQ(cpu.status, test.status_in_kernel);
    EXPECT_THAT(cpu.outline(), ElementsAreArray(test.outline));
  }
}

TEST(UefiReentry, OnlyCleanedCodeRunsOnceTheFirmwaresCachesAreOff) {
  boot_rig cpu(demo_image(), 0x8FE0'0000);
  cpu.cp15["SCTLR"] = 0x1025;
  for (uint32_t pc = cpu.address("boot_start"); pc < cpu.address("xz_dec_run"); pc += 4) {
    // The cleaned range is the one place where running with both bits clear is allowed. The
    // watches fail the test for an instruction outside it, where memory may not yet hold what the
    // cache held.
    if (pc >= cpu.address("run_cpu_cache_op") && pc < cpu.address("uefi_stack_offset")) continue;
    // pc is captured by value because the loop goes on changing it.
    cpu.watches[pc] = [&, pc] {
      if ((cpu.cp15["SCTLR"] & mmu_and_data_cache) == 0) ADD_FAILURE() << hex(pc);
    };
  }
  EXPECT_EQ(cpu.call("enter_from_efi_stub", {kernel_address, tree_address, 64}),
            stop::entered_kernel);
}

}  // namespace
