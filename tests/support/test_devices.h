// What can be plugged into the test firmware. Each adds its handle as it is made, and has to
// outlive the stub's calls.
#pragma once

#include "efi_stub/uefi/file.h"
#include "efi_stub/uefi/graphics.h"
#include "efi_stub/uefi/pci.h"
#include "efi_stub/uefi/rng.h"
#include "efi_stub/uefi/tcg2.h"
#include "tests/support/test_firmware.h"

// A device path node. `length` replaces the true one.
bytes path_node(uint8_t type, uint8_t subtype, const bytes& data,
                std::optional<size_t> length = {});

// Volume 0 is the one that the image came from. The text "Vol(N)/" leads to volume N.
struct test_volume : EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  explicit test_volume(uint8_t number = 0);
  static bytes device_path(uint8_t number);

  std::map<std::u16string, bytes> files;
  std::map<std::u16string, uint64_t> claimed_sizes;  // in place of the true ones
  std::set<std::u16string> directories;              // those of `files` that are directories
  size_t longest_read = SIZE_MAX;
};

struct test_path_from_text : EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  test_path_from_text();
  static inline bytes answer;  // if not empty, the nodes that every text converts to
};

struct test_initrd_source : EFI_LOAD_FILE2_PROTOCOL {
  explicit test_initrd_source(bytes disk);
  bytes contents;
};

struct test_generator : EFI_RNG_PROTOCOL {
  test_generator();
  static bytes output(bool raw, size_t size = 32) { return noise(size, raw ? 100 : 200); }
  bool has_raw = true;
};

struct test_tpm : EFI_TCG2_PROTOCOL {
  test_tpm();

  // The log lies in the firmware's memory, and ends where that does.
  void set_log(uint32_t format, const std::vector<bytes>& entries);

  struct location {
    uint64_t start;
    uint64_t last_entry;
  };
  std::map<uint32_t, location> logs;  // by format

  struct measurement {
    bytes data;
    bytes event;
  };
  std::vector<measurement> measurements;
};

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION graphics_mode(uint32_t width, uint32_t height,
                                                   int32_t format = 1,
                                                   EFI_PIXEL_BITMASK masks = {});

// It starts in mode 0.
struct test_display : EFI_GRAPHICS_OUTPUT_PROTOCOL {
  explicit test_display(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> all,
                        bool console = false);
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE state;
};

struct test_pci_function : EFI_PCI_IO_PROTOCOL {
  test_pci_function(uint32_t on_bus, uint16_t class_word, uint16_t command_register);
  uint32_t bus;
  std::map<uint32_t, uint16_t> config;
  test_firmware::handle& handle;
};

struct test_memory_attributes : EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  explicit test_memory_attributes(uint64_t initial);
  uint64_t attributes;
  std::vector<std::string> changes;  // such as "Set 0x00020000 on 0x40000000+0x00001000"
};
