// The boot loader path in QEMU. But for the test with U-Boot, a debugger plays the boot loader.

#include <gmock/gmock.h>

#include "tests/support/device_trees.h"
#include "tests/support/packed_image.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

using testing::StartsWith;
using machine = debugged_machine;

// Boots packed images in QEMU and compares what the demo kernel reports on entry with what it is
// promised. Most tests fill in a boot_plan and hand it to expect_boot, which loads image and boot
// data, sets the registers, checks that the image unpacks at the expected address and reads the
// report. The U-Boot test drives a real boot loader over its console and shares
// expect_entry_contract with the rest. The last test damages a bare kernel, so that "intact" in a
// report means something.
constexpr uint32_t machine_type = 0x8E0;
constexpr uint32_t large_kernel_size = 3'000'003;
constexpr uint32_t virt_ram = 0x4000'0000;

command bare_machine(const std::string& cpu = "cortex-a15") {
  return {"-M", "none", "-m", "256", "-cpu", cpu};
}

bytes tag_list() {
  bytes tags;
  for (uint32_t word : {2U, 0x5441'0001U, 0U, 0U}) append_le(tags, word, 4);
  return tags;
}

// Designated initialisers must follow the order of these fields, so a new field has to go where
// the tests can still name theirs in order.
struct boot_plan {
  command options = bare_machine();
  uint32_t ram = 0;  // as the image is to find it
  uint32_t load_address = 0;
  bool relocates = false;
  bytes boot_data = tag_list();
  std::string mode = "SVC";
  // Called with the registers set and no instruction run yet, so it may change the mode or take
  // the machine further.
  std::function<void(machine&)> on_entry = [](machine&) {};
};

void expect_entry_contract(const boot_report& report, uint32_t entry, size_t kernel_size,
                           const std::string& mode) {
  EXPECT_EQ(report.status, 0) << report.text;
  EXPECT_EQ(report["entry address"], hex(entry));
  EXPECT_EQ(report["r0"], hex(0));
  EXPECT_EQ(report["mode"], mode);
  EXPECT_THAT(report["masked"], StartsWith(mode == "HYP" ? "IFA" : "IF"));
  EXPECT_EQ(report["MMU"], "off");
  EXPECT_EQ(report["data cache"], "off");
  EXPECT_EQ(report["own bytes"], std::to_string(kernel_size) + ", intact");
}

void expect_boot(const packed_image& image, size_t kernel_size, const boot_plan& plan) {
  SCOPED_TRACE("loaded at " + hex(plan.load_address));
  const uint32_t boot_data = plan.ram + 0x700'0000;
  const uint32_t entry = plan.ram + 0x8000;
  machine target(plan.options, {{plan.load_address, image.file}, {boot_data, plan.boot_data}});
  target.set(machine::cpsr, target.get(machine::cpsr) & ~0x1C0U);  // nothing masked
  // Not zero, so that the zero expected at the kernel's entry has to come from the image.
  target.set(machine::r0, 0xDEAD);
  target.set(machine::r1, machine_type);
  target.set(machine::r2, boot_data);
  target.set(machine::pc, plan.load_address);
  plan.on_entry(target);

  const auto kernel_end = static_cast<uint32_t>(entry + kernel_size);
  const uint32_t runs_at =
      plan.relocates ? relocated_address(image, plan.load_address, kernel_end) : plan.load_address;
  // The stop is at the address that unpack_kernel has in the copy, or in the loaded image if no
  // move is due, which ties the boot to the expected place.
  target.run_to(runs_at + image["unpack_kernel"]);

  const boot_report report = target.run_to_end();
  expect_entry_contract(report, entry, kernel_size, plan.mode);
  EXPECT_EQ(report["r1"], hex(machine_type));
  EXPECT_EQ(report["r2"], hex(boot_data));
  EXPECT_THAT(report["boot data"],
              StartsWith(plan.boot_data == tag_list() ? "tag list" : "device tree"));
}

struct Processor : testing::TestWithParam<std::string> {};

TEST_P(Processor, EntersALargeKernelFromItsPlaceAndFromACopy) {
  const packed_image image = pack(demo_kernel_of_size(large_kernel_size));
  const command options = bare_machine(GetParam());
  const bytes tree = make_tree({.children = {{"memory", memory_node({0, 0x1000'0000})}}});
  // The kernel ends at 0x8000 + 3,000,003 = 0x2E'46C3, well below 0x100'0000, so the image can
  // stay. Loaded at 0, it lies in the kernel's way and has to move.
  expect_boot(image, large_kernel_size,
              {.options = options, .load_address = 0x100'0000, .boot_data = tree});
  expect_boot(image, large_kernel_size, {.options = options, .load_address = 0, .relocates = true});
}

INSTANTIATE_TEST_SUITE_P(BootLoader, Processor,
                         testing::Values("sa1110", "ti925t", "pxa270", "arm926", "arm946",
                                         "arm1026", "arm1136", "arm1176", "arm11mpcore",
                                         "cortex-a8", "cortex-a9", "cortex-a15", "cortex-r5"));

TEST(BootLoader, TheImageMovesOnlyIfTheKernelWouldReachIt) {
  // The tree puts the start of memory 0x1000 lower, at 0x1FF'F000, and the kernel is still due at
  // 0x200'8000, so the image has to round that start up.
  constexpr uint32_t ram = 0x200'0000;
  constexpr uint32_t kernel = ram + 0x8000;
  constexpr uint32_t size = 0x8'0000;
  const packed_image image = pack(demo_kernel_of_size(size));
  // Loaded here, the image with its stack ends 0x1'4000 below the kernel, at 0x1FF'4000; one
  // instruction higher it has to move.
  const uint32_t last_below = kernel - 0x4000 - 0x10000 - image["stack_end"];
  // Loaded here, continue_in_place sits exactly at the kernel's end, 0x208'8000, so unpacking can
  // overwrite only what comes before that label.
  const uint32_t first_above = kernel + size - image["continue_in_place"];

  // The guess is 0, so in each case the tree has to correct it.
  const bytes tree = make_tree({.children = {{"memory", memory_node({ram - 0x1000, 0x800'0000})}}});
  const std::pair<uint32_t, bool> places[] = {
      {0, false},     {last_below, false},     {last_below + 4, true}, {kernel - 0x2000, true},
      {kernel, true}, {first_above - 4, true}, {first_above, false},   {0x700'0000, false}};
  for (const auto& [address, relocates] : places) {
    expect_boot(image, size,
                {.ram = ram, .load_address = address, .relocates = relocates, .boot_data = tree});
  }
}

TEST(BootLoader, InUserModeTheImageAsksTheDebuggerForSvcMode) {
  const auto enter_in_user_mode = [](machine& target) {
    target.set(machine::cpsr, 0x10);
    target.run_to(0x08);  // the vector of SVC, where a debugger serves semihosting
    const uint32_t next = target.get(machine::lr);
    EXPECT_EQ(target.get(machine::r0), 0x17U);
    // The low 24 bits of the SVC instruction are its number, here 0x123456, least significant byte
    // first.
    EXPECT_EQ(target.read(next - 4, 3), (bytes{0x56, 0x34, 0x12}));
    // The exception has already switched the processor to SVC mode. Going on behind the
    // instruction without restoring cpsr leaves it there, which grants the request.
    target.set(machine::pc, next);
  };
  expect_boot(demo_image(), demo_kernel().size(),
              {.load_address = 0x100'0000, .on_entry = enter_in_user_mode});
}

TEST(BootLoader, AnyOtherPrivilegedModeEndsInSvcMode) {
  expect_boot(demo_image(), demo_kernel().size(),
              {.load_address = 0x100'0000,
               .on_entry = [](machine& target) { target.set(machine::cpsr, 0x11); }});
}

TEST(BootLoader, EnteredInHypModeTheImageEntersTheKernelInHypMode) {
  const packed_image image = pack(demo_kernel_of_size(large_kernel_size));
  for (const char* gic : {"2", "3"}) {
    const command options = {"-M",   std::string("virt,virtualization=on,gic-version=") + gic,
                             "-m",   "256",
                             "-cpu", "cortex-a15"};
    // QEMU keeps the first MiB of this machine's RAM for a tree of its own.
    for (const auto& [offset, relocates] : {std::pair{0x100'0000U, false}, {0x20'0000U, true}}) {
      // The kernel will reach from 0x4000'8000 to 0x402E'46C3, so it covers the second load
      // address but not the first.
      expect_boot(image, large_kernel_size,
                  {.options = options,
                   .ram = virt_ram,
                   .load_address = virt_ram + offset,
                   .relocates = relocates,
                   .mode = "HYP"});
    }
  }
}

TEST(BootLoader, UBootStartsItAsAnArmBootImage) {
  const scratch_directory directory;
  write_file(directory / "image", pack(demo_kernel_of_size(large_kernel_size)).file);
  child_process qemu(qemu_command({"-M", "virt,highmem=off", "-m", "256", "-cpu", "cortex-a15",
                                   "-serial", "chardev:console", "-bios", u_boot, "-device",
                                   "loader,force-raw=on,file=image,addr=0x40200000"}),
                     directory.path());
  qemu.read_until("Hit any key");
  qemu.write("\n");
  qemu.read_until("=> ");
  // The dash stands in the place of a RAM disk, and U-Boot itself expands the address of its tree.
  qemu.write("setenv bootargs from U-Boot; bootz 0x40200000 - ${fdtcontroladdr}\n");

  const boot_report report = finish_boot(qemu, directory);
  expect_entry_contract(report, virt_ram + 0x8000, large_kernel_size, "SVC");
  EXPECT_EQ(report["command line"], "from U-Boot");
}

TEST(DemoKernel, NoticesAWrongByte) {
  bytes kernel = demo_kernel_of_size(0x1'0000);
  // A single flipped bit in the last 4 KiB has to show in the report and in the exit status.
  kernel[0xF000] ^= 1;
  machine target(bare_machine(), {{0x8000, kernel}});
  target.set(machine::pc, 0x8000);
  const boot_report report = target.run_to_end();
  EXPECT_EQ(report["own bytes"], "65536, DAMAGED");
  EXPECT_NE(report.status, 0);
}

}  // namespace
