/*
 * Implements the UEFI protocols that the tests offer to the stub: volumes, path conversion, an
 * initrd source, random numbers, a TPM, a display, PCI functions and memory attributes. Each fake
 * derives from its protocol structure, registers itself on a handle of the current `test_firmware`
 * and fills in the function pointers. The functions are lambdas without captures, so they cast the
 * protocol pointer back to the fake to reach its state. Their bodies run inside the firmware's
 * service wrappers. The firmware must exist before a fake is made, and a fake must stay at its
 * address while its handle is in use.
 */
#include "tests/support/test_devices.h"

#include <cstring>
#include <utility>

#include "efi_stub/firmware.h"

namespace {

test_firmware& firmware() {
  return test_firmware::current();
}

// Written out, so that tests need not trust the stub's constant.
constexpr uint64_t directory_attribute = 0x10;
constexpr uint64_t every_other_attribute = 0x27;  // read-only, hidden, system and archive

// A volume's root, or a file on it.
struct open_file : EFI_FILE_PROTOCOL {
  open_file(test_volume& on, std::u16string path);
  // The cast holds only for pointers that `open_file` objects handed out themselves, through
  // OpenVolume or Open.
  static open_file& of(EFI_FILE_PROTOCOL* file) { return *static_cast<open_file*>(file); }

  test_volume& volume;
  std::u16string name;
  size_t position = 0;
};

open_file::open_file(test_volume& on, std::u16string path)
    : EFI_FILE_PROTOCOL(), volume(on), name(std::move(path)) {
  // Counts up here and down in Close, so a count that stays above its starting value shows a file
  // or root that was never closed.
  ++firmware().open_objects;
  Open = [](EFI_FILE_PROTOCOL* root, EFI_FILE_PROTOCOL** file, const char16_t* wanted,
            uint64_t mode, uint64_t) {
    return firmware().boot_service("Open", [&] {
      // Mode 1 is read access, the only mode a caller may ask for.
      EXPECT_EQ(mode, 1U);
      // The name must equal a key of `files` exactly. It is looked up in the volume as a whole,
      // whichever open object the call came through.
      if (!of(root).volume.files.contains(wanted)) return EFI_NOT_FOUND;
      *file = new open_file(of(root).volume, wanted);
      return EFI_SUCCESS;
    });
  };
  Close = [](EFI_FILE_PROTOCOL* file) {
    return firmware().releasing_service("Close", [&] {
      // This destroys the object that `file` points to, so the caller must not use the pointer
      // again. The lambda itself needs nothing from the object after that.
      delete &of(file);
      --firmware().open_objects;
    });
  };
  GetInfo = [](EFI_FILE_PROTOCOL* file, const EFI_GUID* type, UINTN* size, void* buffer) {
    return firmware().boot_service("GetInfo", [&] {
      EXPECT_TRUE(*type == guid("09576E92-6D3F-11D2-8E39-00A0C969723B"));
      const open_file& self = of(file);
      const auto& claimed = self.volume.claimed_sizes;
      // Fields that are not set below hold 0xEE bytes instead of zeros, so code that relies on one
      // of them gets a conspicuous value.
      memset(buffer, 0xEE, *size);
      auto& info = *static_cast<EFI_FILE_INFO*>(buffer);
      // An entry in `claimed_sizes` overrides the true length here only; Read still works with the
      // real contents.
      info.FileSize =
          claimed.contains(self.name) ? claimed.at(self.name) : self.volume.files[self.name].size();
      info.Attribute = every_other_attribute;
      // The word is 0x27 for a file and 0x37 for a directory, so a caller has to test the single
      // bit and cannot compare the whole word.
      if (self.volume.directories.contains(self.name)) info.Attribute |= directory_attribute;
      return EFI_SUCCESS;
    });
  };
  Read = [](EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer) {
    return firmware().boot_service("Read", [&] {
      // Returns the least of what was asked for, what is left and `longest_read`. With 30 bytes
      // left, a limit of 16 and requests of 100, the calls give 16, 14 and then 0, which marks the
      // end of the file. Callers have to loop.
      open_file& self = of(file);
      const bytes& contents = self.volume.files[self.name];
      *size = static_cast<UINTN>(
          std::min({size_t{*size}, contents.size() - self.position, self.volume.longest_read}));
      std::copy_n(contents.data() + self.position, *size, static_cast<uint8_t*>(buffer));
      self.position += *size;
      return EFI_SUCCESS;
    });
  };
}

// The common frame of Pci.Read and Pci.Write. Width 1 means 16-bit units, which is why `config`
// maps offsets to 16-bit words.
EFI_STATUS access_config(const char* service, EFI_PCI_IO_PROTOCOL* function,
                         EFI_PCI_IO_PROTOCOL_WIDTH width, UINTN count,
                         const std::function<void(std::map<uint32_t, uint16_t>&)>& access) {
  return firmware().boot_service(service, [&] {
    EXPECT_TRUE(width == 1 && count == 1);
    access(static_cast<test_pci_function*>(function)->config);
    return EFI_SUCCESS;
  });
}

EFI_STATUS change_attributes(const std::string& verb, EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol,
                             uint64_t base, uint64_t length, uint64_t bits) {
  return firmware().boot_service(verb + "MemoryAttributes", [&] {
    // Only a line of text is recorded, such as "Set 0x00004000 on 0x40000000+0x00001000".
    // `attributes` stays as it was, so GetMemoryAttributes keeps reporting the initial value.
    static_cast<test_memory_attributes*>(protocol)->changes.push_back(
        verb + " " + hex(bits) + " on " + hex(base) + "+" + hex(length));
    return EFI_SUCCESS;
  });
}

}  // namespace

// A node is its type, its subtype, a 16-bit length that includes these four bytes, and the data:
// type 1, subtype 1 and the byte 3 give 01 01 05 00 03. An explicit `length` is written as it is,
// even if it contradicts the data.
bytes path_node(uint8_t type, uint8_t subtype, const bytes& data, std::optional<size_t> length) {
  bytes node = {type, subtype};
  append_le(node, length.value_or(4 + data.size()), 2);
  append(node, data);
  return node;
}

// Five bytes long, so that the node after it is not aligned.
bytes test_volume::device_path(uint8_t number) {
  return path_node(1, 1, {number});
}

test_volume::test_volume(uint8_t number) : EFI_SIMPLE_FILE_SYSTEM_PROTOCOL() {
  EFI_HANDLE handle = &firmware().add_handle(guid("964E5B22-6459-11D2-8E39-00A0C969723B"), this,
                                             device_path(number));
  // Volume 0 becomes the device that the loaded image came from.
  if (number == 0) firmware().loaded_image.DeviceHandle = handle;
  OpenVolume = [](EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume, EFI_FILE_PROTOCOL** root) {
    // Each call makes a new root object, which the caller has to close like any other file.
    return firmware().boot_service("OpenVolume", [&] {
      *root = new open_file(*static_cast<test_volume*>(volume), u"");
      return EFI_SUCCESS;
    });
  };
}

test_path_from_text::test_path_from_text() : EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL() {
  // The lambda below has no object to reach, so `answer` is shared by all instances. A value from
  // an earlier test would otherwise carry over.
  answer.clear();
  firmware().add_handle(guid("05C99A21-C70F-4AD2-8A5F-35DF3343F51E"), this);
  ConvertTextToDevicePath = [](const char16_t* text) {
    // This service returns a pointer and no status, so the body passes its result out through
    // `path`, which stays null if the body does not run.
    void* path = nullptr;
    firmware().boot_service("ConvertTextToDevicePath", [&] {
      std::u16string rest = text;
      bytes nodes;
      if (rest.starts_with(u"Vol(")) {
        // Only one digit is read, and the seven characters of "Vol(1)/" are removed. "Vol(1)/a"
        // thus becomes the node of volume 1 followed by a file path node for "a".
        nodes = test_volume::device_path(static_cast<uint8_t>(rest[4] - u'0'));
        rest.erase(0, 7);
      }
      // The file path node holds UTF-16 text with its terminator, hence two bytes for each unit
      // and two more.
      append(nodes, path_node(4, 4, bytes_at(rest.c_str(), 2 * rest.size() + 2)));
      // A prepared answer replaces all nodes made so far, but the end node still follows it.
      if (!answer.empty()) nodes = answer;
      append(nodes, path_node(0x7F, 0xFF, {}));
      path = firmware().new_pool(nodes);
      return EFI_SUCCESS;
    });
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  };
}

test_initrd_source::test_initrd_source(bytes disk)
    : EFI_LOAD_FILE2_PROTOCOL(), contents(std::move(disk)) {
  // The handle's device path is a single vendor media node with this GUID as its data.
  const EFI_GUID vendor = guid("5568E427-68FC-4F3D-AC74-CA555231CC68");
  firmware().add_handle(guid("4006C0C1-FCB3-403E-996D-4A6C8724E06D"), this,
                        path_node(4, 3, bytes_at(&vendor, sizeof(vendor))));
  LoadFile = [](EFI_LOAD_FILE2_PROTOCOL* source, const EFI_DEVICE_PATH_PROTOCOL* path,
                BOOLEAN boot_policy, UINTN* size, void* buffer) {
    return firmware().boot_service("LoadFile", [&] {
      // The caller must pass what remains of the path after the vendor node, and that is just the
      // four-byte end node.
      EXPECT_EQ(bytes_at(path, 4), path_node(0x7F, 0xFF, {}));
      EXPECT_EQ(boot_policy, 0);
      const bytes& file = static_cast<test_initrd_source*>(source)->contents;
      // `*size` becomes the file's size in every case, while `room` keeps what the caller offered.
      // For a file of 100 bytes, a call with a null buffer fails but reports 100, and a second
      // call with that much room gets the data.
      const UINTN room = std::exchange(*size, file.size());
      if (buffer == nullptr || room < *size) return EFI_BUFFER_TOO_SMALL;
      std::ranges::copy(file, static_cast<uint8_t*>(buffer));
      return EFI_SUCCESS;
    });
  };
}

test_generator::test_generator() : EFI_RNG_PROTOCOL() {
  firmware().add_handle(guid("3152BCA5-EADE-433D-862E-C01CDC291F44"), this);
  GetRNG = [](EFI_RNG_PROTOCOL* generator, const EFI_GUID* algorithm, UINTN size, uint8_t* value) {
    return firmware().boot_service("GetRNG", [&] {
      // A null algorithm asks for the default and is always accepted. A named one must be the GUID
      // below, and only if `has_raw` is set; all others are unsupported.
      if (algorithm != nullptr && (!static_cast<test_generator*>(generator)->has_raw ||
                                   *algorithm != guid("E43176D7-B6E8-4827-B784-7FFDC4B68561"))) {
        return EFI_UNSUPPORTED;
      }
      std::ranges::copy(output(algorithm != nullptr, size), value);
      return EFI_SUCCESS;
    });
  };
}

test_tpm::test_tpm() : EFI_TCG2_PROTOCOL() {
  firmware().add_handle(guid("607F766C-7455-42BE-930B-E4D76DB2720F"), this);
  GetEventLog = [](EFI_TCG2_PROTOCOL* tpm, uint32_t format, EFI_PHYSICAL_ADDRESS* start,
                   EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
    return firmware().boot_service("GetEventLog", [&] {
      const auto& all = static_cast<test_tpm*>(tpm)->logs;
      // A format without a log fails and leaves the three outputs untouched.
      if (!all.contains(format)) return EFI_INVALID_PARAMETER;
      *start = all.at(format).start;
      *last_entry = all.at(format).last_entry;
      *truncated = 0;
      return EFI_SUCCESS;
    });
  };
  HashLogExtendEvent = [](EFI_TCG2_PROTOCOL* tpm, uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                          uint64_t size, EFI_TCG2_EVENT* event) {
    return firmware().boot_service("HashLogExtendEvent", [&] {
      EXPECT_EQ(flags, 0U);
      // Records the measured data next to the event that describes it. The event is read from its
      // own start for `Size` bytes, so `Size` has to cover the whole structure and not only its
      // payload.
      static_cast<test_tpm*>(tpm)->measurements.push_back(
          {bytes_at(reinterpret_cast<void*>(data), size), bytes_at(event, event->Size)});
      return EFI_SUCCESS;
    });
  };
}

void test_tpm::set_log(uint32_t format, const std::vector<bytes>& entries) {
  bytes log;
  for (const bytes& entry : entries) append(log, entry);
  const uint32_t start = address_of(firmware().own_memory(log));
  // The second address is where the last entry begins, not where the log ends. Entries of 10 and 6
  // bytes give `start` + 16 - 6 = `start` + 10. There must be at least one entry, because back()
  // needs one.
  logs[format] = {start, start + log.size() - entries.back().size()};
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION graphics_mode(uint32_t width, uint32_t height, int32_t format,
                                                   EFI_PIXEL_BITMASK masks) {
  // A scan line is eight pixels longer than the visible width, 1032 for 1024, so code that
  // confuses the two computes wrong addresses.
  return {0, width, height, static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format), masks, width + 8};
}

// `state` takes the count and the address of `modes`, so `modes` has to be declared before it and
// must not grow later. The sizeof does not evaluate modes[0], so an empty list is no problem
// there.
test_display::test_display(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> all, bool console)
    : EFI_GRAPHICS_OUTPUT_PROTOCOL(),
      modes(std::move(all)),
      state{static_cast<uint32_t>(modes.size()), 0, modes.data(), sizeof(modes[0]), 0xC000'0000} {
  auto& handle = firmware().add_handle(guid("9042A9DE-23DC-4A38-96FB-7ADED080516A"), this);
  // With `console` set, the same handle also carries a second protocol GUID, so a search for
  // either one finds this display.
  if (console) handle.protocols.emplace_back(guid("D3B36F2C-D551-11D4-9A46-0090273FC14D"), this);
  // This points into the object itself, so a copy would still refer to the state of the first
  // display.
  Mode = &state;
  // The caller gets its own pool copy of the mode and has to free it. A mode number outside the
  // list makes at() throw.
  QueryMode = [](EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode, UINTN* size,
                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    return firmware().boot_service("QueryMode", [&] {
      *size = sizeof(**info);
      *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(firmware().new_pool(
          bytes_at(&static_cast<test_display*>(display)->modes.at(mode), *size)));
      return EFI_SUCCESS;
    });
  };
  SetMode = [](EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode) {
    return firmware().boot_service("SetMode", [&] {
      // Info now points at the entry in `modes`, not at a copy. The frame buffer's address stays
      // the same in all modes.
      display->Mode->Info = &static_cast<test_display*>(display)->modes.at(mode);
      display->Mode->Mode = mode;
      return EFI_SUCCESS;
    });
  };
}

// Configuration space consists of just two words, the command register at 0x04 and the class at
// 0x0A. Access to any other offset throws in at(), for writes as well as reads. A write changes
// `config`, so later reads and the test itself see it.
test_pci_function::test_pci_function(uint32_t on_bus, uint16_t class_word,
                                     uint16_t command_register)
    : EFI_PCI_IO_PROTOCOL(),
      bus(on_bus),
      config{{0x04, command_register}, {0x0A, class_word}},
      handle(firmware().add_handle(guid("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"), this)) {
  Pci.Read = [](EFI_PCI_IO_PROTOCOL* function, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                UINTN count, void* value) {
    return access_config("Pci.Read", function, width, count,
                         [&](auto& words) { *static_cast<uint16_t*>(value) = words.at(offset); });
  };
  Pci.Write = [](EFI_PCI_IO_PROTOCOL* function, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                 UINTN count, void* value) {
    return access_config("Pci.Write", function, width, count,
                         [&](auto& words) { words.at(offset) = *static_cast<uint16_t*>(value); });
  };
  GetLocation = [](EFI_PCI_IO_PROTOCOL* function, UINTN* segment, UINTN* bus_number, UINTN* device,
                   UINTN* number) {
    // Segment, device and function number are 1 for every instance; the bus alone tells them
    // apart.
    return firmware().boot_service("GetLocation", [&] {
      *segment = *device = *number = 1;
      *bus_number = static_cast<test_pci_function*>(function)->bus;
      return EFI_SUCCESS;
    });
  };
}

test_memory_attributes::test_memory_attributes(uint64_t initial)
    : EFI_MEMORY_ATTRIBUTE_PROTOCOL(), attributes(initial) {
  firmware().add_handle(guid("F4560CF6-40EC-4B4A-A192-BF1D57D0B189"), this);
  // The address and length are ignored: every range has the same attributes.
  GetMemoryAttributes = [](EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, uint64_t, uint64_t,
                           uint64_t* bits) {
    return firmware().boot_service("GetMemoryAttributes", [&] {
      *bits = static_cast<test_memory_attributes*>(protocol)->attributes;
      return EFI_SUCCESS;
    });
  };
  // The parameter types come from the function pointer that the generic lambda is converted to.
  // Both services share one recorder and differ in the verb.
  SetMemoryAttributes = [](auto... arguments) { return change_attributes("Set", arguments...); };
  ClearMemoryAttributes = [](auto... arguments) {
    return change_attributes("Clear", arguments...);
  };
}
