// The UEFI path on real firmware in QEMU.

#include <gmock/gmock.h>

#include <thread>

#include "tests/support/device_trees.h"
#include "tests/support/packed_image.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

using testing::Contains;
using testing::ContainsRegex;
using testing::Each;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

// Boots the image through UEFI firmware and checks the stub's messages and the kernel's report. In
// uefi_machine the fields choose firmware, kernel and devices, the scratch directory holds the
// files that QEMU opens, and one of two boot methods starts QEMU, with the image either handed
// over directly or read from a volume by a shell script or typed commands. Both pass the report
// through checked, which holds what does not depend on the test. Two tests go around uefi_machine:
// one runs a small firmware of our own, the other lets a debugger jump into the image.
enum class firmware { edk2, u_boot, u_boot_in_hyp_mode };

// Gives the tests their names.
std::ostream& operator<<(std::ostream& out, firmware kind) {
  // Indexed by the enumerator's value, so the order has to match the enum.
  const char* const names[] = {"Edk2", "UBoot", "UBootInHypMode"};
  return out << names[static_cast<int>(kind)];
}

std::string digest_line(const bytes& contents) {
  return std::to_string(contents.size()) + " bytes, SHA-256 " + sha256_of(contents);
}

struct uefi_machine {
  scratch_directory directory;
  firmware kind = firmware::edk2;
  bytes kernel = demo_kernel();
  command devices = {};

  void add_file(const std::string& name, const bytes& contents) const {
    write_file(directory / "volume" / name, contents);
  }

  // EDK2 takes the image and its options from QEMU, and so has no volume of ours.
  [[nodiscard]] boot_report boot_directly(const std::string& options) const {
    write_file(directory / "image", pack(kernel).file);
    child_process qemu = start({"-kernel", "image", "-append", options});
    return checked(finish_boot(qemu, directory));
  }

  // EDK2's shell first starts the image with each of `failing_options`.
  [[nodiscard]] boot_report boot_from_volume(const std::string& options,
                                             const command& failing_options = {}) const {
    add_file("quarn.efi", pack(kernel).file);
    bytes script;
    // The script goes on to its next line when a start returns, so the options that are to boot
    // the kernel come last. With U-Boot the failing options have no effect, as it gets its
    // commands typed.
    for (const std::string& line : failing_options + command{options}) {
      append(script, to_bytes("fs0:\\quarn.efi " + line + "\r\n"));
    }
    add_file("startup.nsh", script);

    // With no wait for the boot menu, in which EDK2 now and then hangs on a busy host.
    child_process qemu = start({"-drive", "file=fat:volume,format=raw,if=virtio,readonly=on",
                                "-boot", "menu=on,splash-time=0"});
    qemu.read_until(kind == firmware::edk2 ? "any other key to continue" : "Hit any key");
    qemu.write("\r");  // EDK2 goes on to startup.nsh, U-Boot to its prompt
    if (kind != firmware::edk2) type_u_boot_commands(qemu, options);
    return checked(finish_boot(qemu, directory));
  }

 private:
  static void type_u_boot_commands(child_process& qemu, const std::string& options) {
    // Its prompt takes only short lines.
    for (size_t at = 0; at < options.size(); at += 200) {
      qemu.read_until("=> ");
      // Appending to bootargs joins the pieces again: the 1,063 characters of
      // CutsALineThatIsTooLong take six rounds. The quotes keep a space at a cut, and whatever the
      // variable held before stays in front.
      qemu.write("setenv bootargs \"${bootargs}" + options.substr(at, 200) + "\"\n");
    }
    qemu.read_until("=> ");
    qemu.write(
        "virtio scan; load virtio 0:1 ${kernel_addr_r} quarn.efi; "
        "bootefi ${kernel_addr_r} ${fdtcontroladdr}\n");
  }

  [[nodiscard]] std::string mode() const {
    return kind == firmware::u_boot_in_hyp_mode ? "HYP" : "SVC";
  }

  [[nodiscard]] child_process start(const command& source) const {
    command options = {
        "-M",      mode() == "HYP" ? "virt,highmem=off,virtualization=on" : "virt,highmem=off",
        "-m",      "256",
        "-cpu",    "cortex-a15",
        "-serial", "chardev:console"};
    if (kind == firmware::edk2) {
      // A fresh copy for each boot, so that no variable stored by an earlier boot can affect this
      // one. The code stays read-only and shared.
      fs::copy_file(edk2_variables, directory / "variables", fs::copy_options::overwrite_existing);
      options =
          options + command{"-drive", "if=pflash,format=raw,readonly=on,file=" + edk2_code.string(),
                            "-drive", "if=pflash,format=raw,file=variables"};
    } else {
      options = options + command{"-bios", u_boot};
    }
    return child_process(qemu_command(options + devices + source), directory.path());
  }

  // What holds after every boot.
  [[nodiscard]] boot_report checked(const boot_report& report) const {
    EXPECT_EQ(report.status, 0) << report.console << report.text;
    EXPECT_EQ(report["r0"], hex(0));
    EXPECT_EQ(report["r1"], hex(0xFFFF'FFFF));
    EXPECT_EQ(report["mode"], mode());
    EXPECT_EQ(report["MMU"], "off");
    EXPECT_EQ(report["data cache"], "off");
    EXPECT_EQ(report["own bytes"], std::to_string(kernel.size()) + ", intact");

    // Zero even if the tree came with some, as in TakesTheTreeAndTheRamDiskFromFiles, whose tree
    // has two.
    EXPECT_THAT(report["boot data"], HasSubstr(" 0 memory reservations"));
    EXPECT_THAT(report["system table"], StartsWith("\"IBI SYST\""));
    EXPECT_THAT(report["memory map"], HasSubstr("version 1"));
    EXPECT_EQ(report["memory map table"], report["memory map"]);
    EXPECT_EQ(report["memory reservation table"], "empty");
    // The MMU is on before boot services end and still on after it. That the kernel finds it off,
    // as checked above, is therefore the image's own work.
    const std::string state = mode() == "HYP" ? "mode 0x1a, MMU 1" : "mode 0x13, MMU 1";
    EXPECT_EQ(report["CPU state table"], state + " before the exit; " + state + " after it");

    const uint64_t entry = std::stoul(report["entry address"], nullptr, 16);
    EXPECT_EQ(entry % 0x20'0000, 0x8000U);
    // The region starts 0x5000 below the entry and is 32 MiB long: for an entry at 0x4020'8000 it
    // runs from 0x4020'3000 to 0x4220'2FFF.
    EXPECT_THAT(report.all("region"),
                Contains(hex(entry - 0x5000) + "-" + hex(entry + 0x1FF'AFFF) + " loader data"));
    return report;
  }
};

// Where the runtime regions were told to go, each as its distance from where it is.
std::vector<int64_t> runtime_offsets(const boot_report& report) {
  std::vector<int64_t> offsets;
  for (const std::string& region : report.all("region")) {
    const size_t at = region.find("virtual ");
    if (at == std::string::npos) continue;
    // A line starts with the region's own address, and stol stops at the dash behind it. A region
    // that moves down gives a negative offset: from 0x4F00'0000 to 0x2000'0000 is -0x2F00'0000.
    offsets.push_back(std::stol(region.substr(at + 8), nullptr, 16) -
                      std::stol(region, nullptr, 16));
  }
  // The matcher Each also accepts an empty list, so without this check a report that lists no
  // runtime region would pass.
  EXPECT_FALSE(offsets.empty());
  return offsets;
}

struct Firmware : testing::TestWithParam<firmware> {
  uefi_machine machine = {.directory = {}, .kind = GetParam()};
};

TEST_P(Firmware, EntersALargeKernelWithAVirtualMap) {
  machine.kernel = demo_kernel_of_size(3'000'003);
  const boot_report report = machine.boot_from_volume("root=/dev/vda2");
  EXPECT_THAT(report["command line"], testing::EndsWith("root=/dev/vda2"));
  // The line about free memory may be missing, hence the group with the question mark; the other
  // two then have to follow one another directly.
  EXPECT_THAT(report.console, ContainsRegex("EFI stub: Booting Quarn Kernel\\.{3}\n"
                                            "(EFI stub: Free memory starts at [^\n]*\n)?"
                                            "EFI stub: Entering in " +
                                            report["mode"] + " mode with MMU enabled\n"));
  EXPECT_THAT(report.console, HasSubstr("EFI stub: Using DTB from configuration table\n"
                                        "EFI stub: Exiting boot services...\n"));
  EXPECT_THAT(report.all("region"), Contains(ContainsRegex("virtual 0x2000")));
  EXPECT_THAT(runtime_offsets(report), Each(Not(0)));
}

TEST_P(Firmware, QuietAndWithoutAVirtualMap) {
  const boot_report report = machine.boot_from_volume("quiet efi=novamap");
  EXPECT_THAT(report.console, Not(HasSubstr("EFI stub:")));
  // The regions still carry a virtual address, but it equals the physical one.
  EXPECT_THAT(runtime_offsets(report), Each(0));
}

TEST_P(Firmware, TakesTheTreeAndTheRamDiskFromFiles) {
  const bytes first = noise(5000, 1);
  bytes both = noise(70'001, 2);
  machine.add_file("one", first);
  machine.add_file("disks/two", both);
  // The stub has to join the files in the order of the options with nothing between them: 5,000 +
  // 70,001 = 75,001 bytes, starting with the smaller file.
  both.insert(both.begin(), first.begin(), first.end());
  machine.add_file("board.dtb",
                   make_tree({.root = {{"ballast", noise(100'000)}}, .memory_reservations = 2}));

  const boot_report report = machine.boot_from_volume("dtb=board.dtb initrd=one initrd=/disks/two");
  EXPECT_THAT(report.console, HasSubstr("EFI stub: Loaded initrd from command line option\n"));
  EXPECT_THAT(report.console, HasSubstr("EFI stub: Using DTB from command line\n"));
  // The ballast alone takes 100,000 bytes, so this size shows that the kernel's tree was built
  // from the file, with at most 999 bytes around the ballast.
  EXPECT_THAT(report["boot data"], MatchesRegex("device tree of 100[0-9]{3} bytes.*"));
  EXPECT_EQ(report["RAM disk"], digest_line(both));
}

TEST_P(Firmware, CutsALineThatIsTooLong) {
  const std::string kept = "first " + std::string(900, 'a');
  // The cut falls between words: the run of 150 letters does not fit and goes as a whole. The word
  // quiet goes with it, so the stub still prints its messages.
  const boot_report report =
      machine.boot_from_volume(kept + " " + std::string(150, 'b') + " quiet");
  EXPECT_THAT(report["command line"], testing::EndsWith(kept));
  EXPECT_THAT(report.console, HasSubstr("EFI stub: ERROR: Command line is too long: truncated to " +
                                        std::to_string(report["command line"].size()) +
                                        " bytes\n"
                                        "EFI stub: Booting Quarn Kernel...\n"));
}

INSTANTIATE_TEST_SUITE_P(Uefi, Firmware,
                         testing::Values(firmware::edk2, firmware::u_boot,
                                         firmware::u_boot_in_hyp_mode));

// The machine that both firmwares are built for takes only processors with LPAE, so the older ones
// get the few services that the stub calls before its check from a program of our own.
TEST(Uefi, AProcessorWithoutLpaeGetsAsFarAsTheMessage) {
  for (const char* cpu : {"arm926", "arm1176", "cortex-a9"}) {
    const scratch_directory directory;
    write_file(directory / "image", demo_image().file);
    // The load address, 64 MiB, has to agree with the constant in thumb_firmware.cpp. Naming a CPU
    // for the second file makes QEMU start that CPU at the program's entry.
    child_process qemu(qemu_command({"-M", "none", "-m", "256", "-cpu", cpu, "-device",
                                     "loader,force-raw=on,file=image,addr=0x4000000", "-device",
                                     "loader,cpu-num=0,file=" + thumb_firmware.string()}),
                       directory.path());
    EXPECT_THAT(
        finish_boot(qemu, directory).text,
        testing::EndsWith("EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"
                          "EFI_UNSUPPORTED\n"))
        << cpu;
  }
}

TEST(Uefi, TheFirmwaresRamDiskArrivesUnlessRefused) {
  const bytes disk = noise(300'007);
  const uefi_machine machine = {.directory = {}, .devices = {"-initrd", "disk"}};
  write_file(machine.directory / "disk", disk);

  const boot_report report = machine.boot_directly("");
  EXPECT_THAT(report.console,
              HasSubstr("Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path"));
  EXPECT_EQ(report["RAM disk"], digest_line(disk));
  // The disk is still offered in this boot, so its absence is due to the option.
  EXPECT_EQ(machine.boot_directly("noinitrd")["RAM disk"], "(none)");
}

TEST(Uefi, WrongFilesLeaveTheFirmwareFitForTheNextBoot) {
  const uefi_machine machine = {.directory = {}};
  machine.add_file("disks/one", noise(5000));
  machine.add_file("endless.dtb", tree_with_endless_reservations());
  machine.add_file("unaligned.dtb", tree_with_moved_blocks(1, 1));

  // One failing start for each mistake: a directory, two trees that cannot be used and a missing
  // file. The last loads its RAM disk before it fails, and that disk must not reach the kernel
  // that boots afterwards.
  const boot_report report = machine.boot_from_volume(
      "noinitrd",
      {"dtb=disks", "dtb=endless.dtb", "dtb=unaligned.dtb", "initrd=disks/one dtb=missing"});
  EXPECT_THAT(report.console, ContainsRegex("Failed to read file.*"
                                            "(Unable to construct new device tree.*){2}"
                                            "Loaded initrd.*Failed to open file: missing"));
  EXPECT_EQ(report["RAM disk"], "(none)");
}

struct Tpm : testing::Test {
  uefi_machine machine = {
      .directory = {},
      .devices = {"-chardev", "socket,id=tpm,path=tpm", "-tpmdev", "emulator,id=tpm,chardev=tpm",
                  "-device", "tpm-tis-device,tpmdev=tpm"}};
  // Declared after machine because it runs in that machine's directory and creates its socket
  // there; it is also destroyed before the directory is.
  child_process tpm{
      {"swtpm", "socket", "--tpm2", "--tpmstate", "dir=.", "--ctrl", "type=unixio,path=tpm"},
      machine.directory.path()};

  // QEMU needs the socket when it starts, so this waits for swtpm to create it, for about 3,000
  // times 10 ms, or 30 seconds, at the longest.
  void SetUp() override {
    for (int tries = 0; tries < 3000 && !fs::exists(machine.directory / "tpm"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static void expect_log_with_options(const boot_report& report) {
    bytes options;
    // The options are measured as two bytes per character with the closing NUL: ten characters
    // make 22 bytes.
    for (char character : report["command line"] + '\0') append_le(options, uint8_t(character), 2);
    EXPECT_EQ(report["firmware's final events table"], "present");
    EXPECT_THAT(report["TPM event log"], StartsWith("version 2"));
    EXPECT_EQ(report["PCR 9 in the log"],
              "LOADED_IMAGE::LoadOptions, SHA-256 " + sha256_of(options));
  }
};

TEST_F(Tpm, TheKernelGetsTheLogWithTheOptionsMeasured) {
  machine.kind = firmware::u_boot;
  expect_log_with_options(machine.boot_from_volume("measure me"));
}

// This takes EDK2, which offers QEMU's RAM disk through LoadFile2. Debian 12's has TCG2, but not
// every build does.
TEST_F(Tpm, TheFirmwaresRamDiskIsMeasured) {
  const bytes disk = noise(12'345);
  write_file(machine.directory / "disk", disk);
  // Added to the TPM's options, which assigning the disk alone would drop.
  machine.devices = machine.devices + command{"-initrd", "disk"};

  const boot_report report = machine.boot_directly("measure me");
  if (report["firmware's final events table"] == "absent" && host_system != "debian 12") {
    GTEST_SKIP() << "This EDK2 publishes no final events table, so it has no TCG2 protocol.";
  }
  expect_log_with_options(report);
  EXPECT_EQ(report["PCR 9 in the final events"], "Quarn initrd, SHA-256 " + sha256_of(disk));
}

TEST(Uefi, TheKernelGetsASeedAndTheRequestedFramebuffer) {
  const uefi_machine machine = {.directory = {},
                                .devices = {"-device", "virtio-rng-pci", "-device", "ramfb"}};
  EXPECT_THAT(machine.boot_directly("")["framebuffer"], StartsWith("800x600"));

  const boot_report report = machine.boot_directly("video=efifb:1024x768");
  EXPECT_EQ(report["random seed"], "32 bytes");
  // 1024 pixels of 4 bytes make a line of 4096 bytes, and 768 such lines make 3,145,728. The
  // leading 4 of the address fits the machine's RAM, which starts at 1 GiB.
  EXPECT_THAT(report["framebuffer"],
              StartsWith("1024x768, 32 bits, 4096 bytes a line, 3145728 bytes at 0x4"));
}

TEST(Uefi, PciBridgesStopDmaOnlyOnRequest) {
  const uefi_machine machine = {.directory = {},
                                .devices = {"-device", "pci-bridge,id=bridge,chassis_nr=1,addr=3",
                                            "-device", "virtio-rng-pci,bus=bridge,addr=1"}};
  // The first boot shows that bus mastering is on unless the option is given, so the second result
  // comes from the option.
  EXPECT_EQ(machine.boot_directly("")["PCI bridge"], "device 3, bus mastering on");
  EXPECT_EQ(machine.boot_directly("efi=disable_early_pci_dma")["PCI bridge"],
            "device 3, bus mastering off");
}

// No firmware here runs with the MMU off, so a debugger makes the stub's last call.
TEST(Uefi, WithTheMmuOffTheKernelIsEnteredInTheModeOfTheCall) {
  constexpr uint32_t base = 0x4800'0000;
  for (const auto& [virtualization, mode] : {std::pair{"off", "SVC"}, {"on", "HYP"}}) {
    debugged_machine target({"-M", std::string("virt,virtualization=") + virtualization, "-m",
                             "256", "-cpu", "cortex-a15"},
                            {{base, demo_image().file}, {0x4700'0000, make_tree({})}});
    // The debugger supplies the arguments of the call: r0 is where the kernel goes and has to come
    // back as its entry address, and r1 points to the tree.
    target.set(debugged_machine::r0, 0x4020'8000);
    target.set(debugged_machine::r1, 0x4700'0000);
    target.set(debugged_machine::r2, 0x100);
    target.set(debugged_machine::pc, base + demo_image()["enter_from_efi_stub"]);

    const boot_report report = target.run_to_end();
    EXPECT_EQ(report.status, 0) << report.text;
    EXPECT_EQ(report["entry address"], hex(0x4020'8000));
    EXPECT_EQ(report["mode"], mode);
  }
}

}  // namespace
