/*
 * Plays the firmware to the stub inside the test process. Making a test_firmware resets a fixed
 * block of low memory, puts the stub's variables back and fills the service tables with functions
 * that find the live object through `instance`. Each service is recorded by begin_call, which also
 * looks for a planned failure, while its body works on the shared state: the memory map, the
 * pools, the handles and the tables. Work that may change the map raises `map_key`, so that an
 * exit with an older key is refused. The destructor settles the accounts.
 */
#include "tests/support/test_firmware.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "decompressor/uefi_reentry.h"
#include "efi_stub/cpu_registers.h"
#include "efi_stub/firmware.h"
#include "efi_stub/load_files.h"
#include "efi_stub/tables/initrd.h"
#include "efi_stub/text/graphics_request.h"
#include "efi_stub/text/options.h"

// In place of what the image's assembly gives the stub.
extern "C" {
uint8_t inflated_size_trailer[4];

uint32_t read_cpsr() {
  return test_firmware::current().cpu.cpsr;
}

uint32_t read_sctlr() {
  return test_firmware::current().cpu.sctlr;
}

uint32_t read_hsctlr() {
  EXPECT_EQ(read_cpsr() & 0x1F, 0x1AU) << "HSCTLR is read outside HYP mode";
  return test_firmware::current().cpu.hsctlr;
}

uint32_t read_midr() {
  return 0x412F'C0F1;
}

uint32_t read_id_mmfr0() {
  return test_firmware::current().cpu.id_mmfr0;
}

// Throwing ends the stub's run at this point and carries the three arguments out to the test.
void enter_from_efi_stub(uint32_t kernel, uint32_t tree, uint32_t tree_size) {
  EXPECT_TRUE(test_firmware::current().exited);
  throw decompressor_call{kernel, tree, tree_size};
}
}

namespace {

// Pools come from an arena below `ram`, and no address is used twice.
constexpr uint32_t arena_size = 0x100'0000;
// This is 0x3F00'0000. With `ram` directly above, one mapping of 0x500'0000 bytes covers both and
// ends at 0x4400'0000.
constexpr uint32_t arena = test_firmware::ram - arena_size;
constexpr uint32_t mapped_size = arena_size + test_firmware::ram_size;
constexpr uint8_t garbage = 0xCC;

test_firmware* instance = nullptr;
// Zero means that nothing has been mapped yet. Afterwards it is the address of the next block.
uint32_t arena_next = 0;

test_firmware& self() {
  return test_firmware::current();
}

// Moves on by the size rounded down to 8, plus 64: 20 bytes take 80, which leaves 60 unused. Each
// gap is at least 57 bytes and stays poisoned, so that running off a block is reported. Blocks
// start at multiples of 8, the unit in which the sanitizer keeps its records. The garbage shows up
// code that counts on zeroed memory.
void* take_from_arena(size_t size) {
  void* block = pointer_to(arena_next);
  arena_next += static_cast<uint32_t>(size / 8 * 8 + 64);
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return memset(block, garbage, size);
}

void map_memory() {
  // The address has to be exact, as tests and stub use it as a 32-bit number. NOREPLACE refuses to
  // map over something that is already there. A kernel that does not know the flag may choose
  // another address, and the comparison catches that too.
  if (mmap(pointer_to(arena), mapped_size, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != pointer_to(arena)) {
    throw std::runtime_error("the test firmware's addresses are taken");
  }
}

// As after a reset, memory holds whatever the last boot left in it.
EFI_SYSTEM_TABLE& reset_memory() {
  // The mapping is made once and kept for the whole process. Later objects only poison it again
  // and start over at the bottom of the arena, so pointers from an earlier test_firmware must not
  // be used any more.
  if (arena_next == 0) map_memory();
  ASAN_POISON_MEMORY_REGION(pointer_to(arena), mapped_size);
  arena_next = arena;
  return *new (take_from_arena(sizeof(EFI_SYSTEM_TABLE))) EFI_SYSTEM_TABLE{};
}

// `variables` holds references and `as_loaded` holds copies, taken at the first call. That call
// comes from the first test_firmware, so no stub code may change these variables before one
// exists. A new variable of the stub that has to start over must be added to the list.
void restore_stub_variables() {
  auto variables =
      std::tie(log_level, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma, opt_nokaslr,
               opt_nochunk, opt_efi_reset_flag, graphics_request, device_path_from_text_protocol);
  static const auto as_loaded =
      std::apply([](auto... all) { return std::tuple(all...); }, variables);
  variables = as_loaded;
}

uint64_t end_of(const EFI_MEMORY_DESCRIPTOR& region) {
  return region.PhysicalStart + region.NumberOfPages * EFI_PAGE_SIZE;
}

// A test can describe memory anywhere, but only `ram` is really there.
bool is_backed(uint64_t address) {
  // The subtraction is unsigned, so an address below `ram` wraps to a huge number and one
  // comparison checks both ends.
  return address - test_firmware::ram < test_firmware::ram_size;
}

void* find_protocol(const test_firmware::handle& handle, const EFI_GUID& protocol) {
  for (const auto& [id, interface] : handle.protocols) {
    if (id == protocol) return interface;
  }
  return nullptr;
}

}  // namespace

bool operator==(const EFI_GUID& left, const EFI_GUID& right) {
  return memcmp(&left, &right, sizeof(left)) == 0;
}

// Takes the digits from fixed places, so the text needs its dashes and no braces.
EFI_GUID guid(const std::string& text) {
  const auto field = [&](size_t at, size_t digits) {
    return static_cast<uint32_t>(std::stoul(text.substr(at, digits), nullptr, 16));
  };
  EFI_GUID result = {
      field(0, 8), static_cast<uint16_t>(field(9, 4)), static_cast<uint16_t>(field(14, 4)), {}};
  for (size_t i = 0; i < 8; ++i) {
    // The fourth dash lies between the second and the third byte, hence the two bases: byte 0 is
    // at 19, byte 1 at 21, byte 2 at 24 and byte 7 at 34.
    result.Data4[i] = static_cast<uint8_t>(field((i < 2 ? 19 : 20) + 2 * i, 2));
  }
  return result;
}

std::u16string utf16(const std::string& ascii) {
  return {ascii.begin(), ascii.end()};
}

bytes bytes_at(const void* address, size_t size) {
  const auto* first = static_cast<const uint8_t*>(address);
  return {first, first + size};
}

// `system` is a reference into the arena, so memory is reset in the initializer, before the body
// runs.
test_firmware::test_firmware() : system(reset_memory()) {
  instance = this;
  restore_stub_variables();
  set_kernel_size(0x10'0000);
  // 0x400'0000 bytes make 0x4000 pages of free memory. The two runtime regions exist only as
  // descriptors, with no memory behind them.
  map = {{EfiConventionalMemory, ram, 0, ram_size / EFI_PAGE_SIZE, 0},
         {EfiRuntimeServicesData, 0x8FE0'1000, 0, 3, EFI_MEMORY_RUNTIME},
         {EfiRuntimeServicesData, 0x9FE0'0000, 0, 1024, EFI_MEMORY_RUNTIME}};
  image_handle = &add_handle(guid("5B1B31A1-9562-11D2-8E3F-00A0C969723B"), &loaded_image);
  loaded_image.DeviceHandle = &handles_.emplace_back();

  provide_memory_services();
  provide_protocol_services();
  provide_console();
  provide_runtime_services();
  memcpy(&system.Hdr.Signature, "IBI SYST", sizeof(system.Hdr.Signature));
  system.BootServices = &boot_;
  system.RuntimeServices = &runtime_;
  system.ConIn = &input_;
  system.ConOut = &output_;
  system_table = &system;
}

test_firmware::~test_firmware() {
  check_books();
  instance = nullptr;
}

// Needs a living test_firmware, since `instance` is null before the first and after each one ends.
test_firmware& test_firmware::current() {
  return *instance;
}

// Compares what is still allocated with what the test said it would keep. With three pools of
// which one is published as a table, `kept_pools` has to be 2. A table that lies outside the pools
// takes nothing off the count.
void test_firmware::check_books() const {
  size_t unpublished = pools.size();
  for (const EFI_CONFIGURATION_TABLE& entry : tables_) {
    EXPECT_FALSE(released_.contains(entry.VendorTable)) << "a table points at released memory";
    unpublished -= pools.count(entry.VendorTable);
  }
  EXPECT_EQ(unpublished, kept_pools) << "pools that were not released";

  uint64_t pages = 0;
  for (const EFI_MEMORY_DESCRIPTOR& region : map) {
    if (region.Type == EfiLoaderData) pages += region.NumberOfPages;
  }
  if (const auto* disk = static_cast<initrd_record*>(table(QUARN_EFI_INITRD_MEDIA_GUID))) {
    // The RAM disk is meant to outlive the stub, so its pages are taken off, rounded up: a disk of
    // 5000 bytes accounts for 2 pages.
    pages -= (disk->size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  }
  EXPECT_EQ(pages, kept_pages) << "pages that were not released";
  EXPECT_EQ(open_objects, 0) << "files or events that were not closed";
}

size_t test_firmware::count(const std::string& service) const {
  return static_cast<size_t>(std::ranges::count(calls, service));
}

void test_firmware::fail(const std::string& service, EFI_STATUS status, size_t nth) {
  failures_.push_back({service, status, nth});
}

std::optional<EFI_STATUS> test_firmware::begin_call(const std::string& name) {
  calls.push_back(name);
  // The hook runs before the planned failures are looked at, so it can still plan one for this
  // very call.
  if (before.contains(name)) before[name]();
  std::optional<EFI_STATUS> forced;
  for (failure& planned : failures_) {
    if (!planned.service.empty() && planned.service != name) continue;
    // With `nth` 3 the countdown goes 3, 2, 1, and the call that finds 1 fails. At 0 the plan is
    // spent. All matching plans count down together, and if two fall due at once, the one added
    // later decides the status.
    if (planned.countdown == 1) forced = planned.status;
    if (planned.countdown > 0) --planned.countdown;
  }
  return forced;
}

EFI_STATUS test_firmware::runtime_service(const std::string& name,
                                          const std::function<EFI_STATUS()>& body) {
  const std::optional<EFI_STATUS> forced = begin_call(name);
  return forced ? *forced : body();
}

EFI_STATUS test_firmware::boot_service(const std::string& name,
                                       const std::function<EFI_STATUS()>& body) {
  EXPECT_FALSE(exited) << name << " after ExitBootServices";
  return runtime_service(name, body);
}

EFI_STATUS test_firmware::releasing_service(const std::string& name,
                                            const std::function<void()>& body) {
  // The body comes first, so a planned failure changes only the status that is returned. It
  // therefore also runs before the call is recorded and before its hook.
  body();
  return boot_service(name, [] { return EFI_SUCCESS; });
}

// The block is not entered in `pools`, so it never counts as a leak, and FreePool of it fails the
// test.
void* test_firmware::own_memory(const bytes& contents) {
  void* block = take_from_arena(contents.size());
  std::ranges::copy(contents, static_cast<uint8_t*>(block));
  ++map_key;
  return block;
}

void* test_firmware::new_pool(const bytes& contents, EFI_MEMORY_TYPE type) {
  void* block = own_memory(contents);
  pools[block] = {type, static_cast<uint32_t>(contents.size())};
  return block;
}

// Splits the range out of the one descriptor of type `from` that holds it.
bool test_firmware::retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE from,
                           EFI_MEMORY_TYPE to) {
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  // The range must lie within a single descriptor. Neighbours of one type are never joined again,
  // so a range across two of them is refused even if both are free.
  auto place = std::ranges::find_if(map, [&](const EFI_MEMORY_DESCRIPTOR& region) {
    return region.Type == from && region.PhysicalStart <= start && start < end_of(region) &&
           end <= end_of(region);
  });
  if (place == map.end() || start % EFI_PAGE_SIZE != 0) return false;

  const EFI_MEMORY_DESCRIPTOR whole = *place;
  // The pieces go in from the highest to the lowest, each before the one just inserted, which
  // keeps the map in order. Taking the top 2 pages of `ram` leaves nothing above, then inserts
  // 0x43FF'E000 to 0x4400'0000, and before it the rest from 0x4000'0000. Empty pieces are left
  // out.
  place = map.erase(place);
  for (const auto& [type, first, last] : {std::tuple(from, end, end_of(whole)),
                                          {to, start, end},
                                          {from, whole.PhysicalStart, start}}) {
    if (first == last) continue;
    place = map.insert(place, {type, first, 0, (last - first) / EFI_PAGE_SIZE, whole.Attribute});
  }
  // Elsewhere only the descriptors change, as there is no memory to poison. Within `ram`, just the
  // pages of type EfiLoaderData may be touched.
  if (is_backed(start)) {
    void* memory = pointer_to(static_cast<uint32_t>(start));
    if (to == EfiLoaderData) ASAN_UNPOISON_MEMORY_REGION(memory, end - start);
    if (to != EfiLoaderData) ASAN_POISON_MEMORY_REGION(memory, end - start);
  }
  ++map_key;
  return true;
}

std::vector<std::string> test_firmware::allocated_pages() const {
  std::vector<std::string> ranges;
  for (const EFI_MEMORY_DESCRIPTOR& region : map) {
    if (region.Type != EfiLoaderData) continue;
    ranges.push_back(hex(region.PhysicalStart) + "-" + hex(end_of(region)));
  }
  return ranges;
}

// The functions capture nothing, because the tables hold plain function pointers. They reach the
// object through self() at each call.
void test_firmware::provide_memory_services() {
  boot_.AllocatePool = [](EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    return self().boot_service("AllocatePool", [&] {
      // Refuses more than 0x80'0000 bytes, half the arena, as a firmware that is out of memory
      // would.
      if (size > arena_size / 2) return EFI_OUT_OF_RESOURCES;
      *buffer = self().new_pool(bytes(size, garbage), type);
      return EFI_SUCCESS;
    });
  };
  boot_.FreePool = [](void* buffer) {
    return self().releasing_service("FreePool", [&] {
      // Extracting the entry makes a second release of the same pool find nothing. The assertion
      // then leaves the body before the missing entry is used.
      const auto entry = self().pools.extract(buffer);
      ASSERT_FALSE(entry.empty()) << "FreePool of what is not allocated";
      // The contents have to be copied before the poisoning, after which reading them would be an
      // error.
      self().released_pools.push_back(bytes_at(buffer, entry.mapped().size));
      self().released_.insert(buffer);
      ASAN_POISON_MEMORY_REGION(buffer, entry.mapped().size);
      ++self().map_key;
    });
  };
  boot_.AllocatePages = [](EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory) {
    // Noted outside the body, so that the limit is known even if the call is made to fail.
    if (how == AllocateMaxAddress) self().page_limits.push_back(*memory);
    return self().boot_service("AllocatePages", [&] {
      if (how == AllocateAddress) {
        return self().retype(*memory, pages, EfiConventionalMemory, type) ? EFI_SUCCESS
                                                                          : EFI_NOT_FOUND;
      }
      // For a request of no pages the search still asks for room for one. That keeps the address
      // inside a region, as retype demands, and retype then takes nothing.
      const uint64_t size = std::max<uint64_t>(pages, 1) * EFI_PAGE_SIZE;
      uint64_t best = 0;
      for (const EFI_MEMORY_DESCRIPTOR& region : self().map) {
        // The limit in `*memory` is the last address allowed, so adding 1 makes it an end. The
        // highest fit wins: with a limit of 0x41FF'FFFF the top is 0x4200'0000, and 2 pages go to
        // 0x41FF'E000.
        const uint64_t top = std::min(end_of(region), *memory + 1);
        if (region.Type == EfiConventionalMemory && is_backed(region.PhysicalStart) &&
            top >= region.PhysicalStart + size) {
          best = std::max(best, top - size);
        }
      }
      if (!self().retype(best, pages, EfiConventionalMemory, type)) return EFI_OUT_OF_RESOURCES;
      *memory = best;
      return EFI_SUCCESS;
    });
  };
  boot_.FreePages = [](EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    return self().releasing_service("FreePages", [&] {
      // A part of an allocation may be released, but not a range across two allocations, which
      // keep separate descriptors.
      EXPECT_TRUE(self().retype(memory, pages, EfiLoaderData, EfiConventionalMemory))
          << "FreePages of what is not allocated: " << hex(memory);
    });
  };
  boot_.GetMemoryMap = [](UINTN* size, void* buffer, UINTN* key, UINTN* stride, uint32_t* version) {
    return self().boot_service("GetMemoryMap", [&] {
      // Firmware that misreports its descriptor size still fills the map as it should.
      const size_t step = std::max<size_t>(self().descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
      // The needed size is stored whether or not the call succeeds, so a caller can ask again with
      // enough room. Three descriptors at a stride of 48 need 144 bytes.
      const UINTN room = std::exchange(*size, self().map.size() * step);
      *stride = self().descriptor_size;
      *version = 1;
      if (room < *size) return EFI_BUFFER_TOO_SMALL;
      for (size_t i = 0; i < self().map.size(); ++i) {
        memcpy(static_cast<uint8_t*>(buffer) + i * step, &self().map[i], sizeof(self().map[i]));
      }
      *key = self().map_key;
      return EFI_SUCCESS;
    });
  };
  boot_.ExitBootServices = [](EFI_HANDLE image, UINTN key) {
    return self().boot_service("ExitBootServices", [&] {
      EXPECT_EQ(image, self().image_handle);
      // The map grows and the key moves on after the caller has read both, so this call fails and
      // the caller must fetch the map again. With `stale_exits` at 1, the second attempt succeeds
      // if its key is fresh.
      if (self().stale_exits-- > 0) {
        self().map.push_back({EfiRuntimeServicesData, 0xA000'0000, 0, 1, EFI_MEMORY_RUNTIME});
        ++self().map_key;
      }
      // Set only here, inside the body, so the call that succeeds is not itself reported as coming
      // after the exit.
      self().exited = key == self().map_key;
      return self().exited ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    });
  };
}

void test_firmware::set_table(const EFI_GUID& vendor, void* table) {
  // A GUID has at most one entry. A null table therefore just removes the old one.
  std::erase_if(tables_, [&](const auto& entry) { return entry.VendorGuid == vendor; });
  if (table != nullptr) tables_.push_back({vendor, table});
  tables_.shrink_to_fit();  // the array moves, as a real one may
  system.ConfigurationTable = tables_.data();
  system.NumberOfTableEntries = static_cast<UINTN>(tables_.size());
  ++map_key;
}

void* test_firmware::table(const EFI_GUID& vendor) const {
  for (const EFI_CONFIGURATION_TABLE& entry : tables_) {
    if (entry.VendorGuid == vendor) return entry.VendorTable;
  }
  return nullptr;
}

bytes test_firmware::published(const EFI_GUID& vendor) const {
  const void* record = table(vendor);
  // The record must be the start of a pool, because `at` throws for any other address.
  return record != nullptr ? bytes_at(record, pools.at(record).size) : bytes();
}

test_firmware::handle& test_firmware::add_handle(const EFI_GUID& protocol, void* interface,
                                                 const bytes& device_path) {
  // The handles are in a list, so their addresses stay good when more are added. Those addresses
  // serve as the EFI_HANDLE values.
  return handles_.emplace_back(handle{device_path, {{protocol, interface}}});
}

void test_firmware::provide_protocol_services() {
  boot_.InstallConfigurationTable = [](const EFI_GUID* vendor, void* table) {
    return self().boot_service("InstallConfigurationTable", [&] {
      self().set_table(*vendor, table);
      return EFI_SUCCESS;
    });
  };
  boot_.HandleProtocol = [](EFI_HANDLE device, const EFI_GUID* protocol, void** interface) {
    return self().boot_service("HandleProtocol", [&] {
      *interface = find_protocol(*static_cast<handle*>(device), *protocol);
      return *interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
    });
  };
  boot_.LocateProtocol = [](const EFI_GUID* protocol, void* /*registration*/, void** interface) {
    return self().boot_service("LocateProtocol", [&] {
      for (const handle& device : self().handles_) {
        *interface = find_protocol(device, *protocol);
        if (*interface != nullptr) return EFI_SUCCESS;
      }
      return EFI_NOT_FOUND;
    });
  };
  boot_.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE, const EFI_GUID* protocol, void* /*key*/,
                          UINTN* size, EFI_HANDLE* buffer) {
    return self().boot_service("LocateHandle", [&] {
      std::vector<EFI_HANDLE> found;
      for (handle& device : self().handles_) {
        if (find_protocol(device, *protocol) != nullptr) found.push_back(&device);
      }
      // Returns before the size is touched, so only a caller with too little room learns the size
      // it needs, in bytes and not in handles.
      if (found.empty()) return EFI_NOT_FOUND;
      const UINTN room = std::exchange(*size, found.size() * sizeof(EFI_HANDLE));
      if (room < *size) return EFI_BUFFER_TOO_SMALL;
      std::ranges::copy(found, buffer);
      return EFI_SUCCESS;
    });
  };
  boot_.LocateDevicePath = [](const EFI_GUID* protocol, const EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* result) {
    return self().boot_service("LocateDevicePath", [&] {
      const auto* nodes = reinterpret_cast<const uint8_t*>(*path);
      for (handle& device : self().handles_) {
        const bytes& own = device.device_path;
        // An empty path would be the beginning of every path, so such handles are passed over.
        if (own.empty() || find_protocol(device, *protocol) == nullptr) continue;
        // The whole path of the device has to be the beginning of the one asked for, and the first
        // such handle wins. What is left of the path, from the first node that did not take part,
        // goes back to the caller.
        if (std::mismatch(own.begin(), own.end(), nodes).first != own.end()) continue;
        *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(nodes + own.size());
        *result = &device;
        return EFI_SUCCESS;
      }
      return EFI_NOT_FOUND;
    });
  };
  boot_.DisconnectController = [](EFI_HANDLE device, EFI_HANDLE /*driver*/, EFI_HANDLE /*child*/) {
    return self().boot_service("DisconnectController", [&] {
      static_cast<handle*>(device)->disconnected = true;
      ++self().map_key;
      return EFI_SUCCESS;
    });
  };
}

// The size counts bytes: a text of 5 units gives 10. The memory after them is poisoned, so reading
// on in search of a terminator is reported.
void test_firmware::set_load_options(const std::u16string& text) {
  loaded_image.LoadOptionsSize = static_cast<uint32_t>(2 * text.size());
  loaded_image.LoadOptions = own_memory(bytes_at(text.data(), 2 * text.size()));
}

void test_firmware::set_kernel_size(uint32_t size) {
  memcpy(inflated_size_trailer, &size, sizeof(size));
}

std::string test_firmware::console() const {
  std::string text;
  for (const std::u16string& piece : console_pieces) {
    for (char16_t unit : piece) {
      // Each unit from 0x80 up becomes one question mark, so a surrogate pair gives two.
      if (unit != u'\r') text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
  }
  return text;
}

void test_firmware::provide_console() {
  output_.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const char16_t* text) {
    return self().boot_service("OutputString", [&] {
      self().console_pieces.emplace_back(text);
      // Printing may allocate in real firmware. A message between GetMemoryMap and
      // ExitBootServices thus makes the key too old.
      ++self().map_key;
      return EFI_SUCCESS;
    });
  };
  // The events are addresses of members: `key_pressed` stands for the keyboard and `timer` for the
  // timer, where SetTimer stores its time.
  input_.WaitForKey = &key_pressed;
  input_.ReadKeyStroke = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    return self().boot_service("ReadKeyStroke", [&] {
      *key = {0, u'k'};
      // The key is used up by the first read, and a second one finds none.
      return std::exchange(self().key_pressed, false) ? EFI_SUCCESS : EFI_NOT_READY;
    });
  };
  boot_.CreateEvent = [](uint32_t type, EFI_TPL, void*, void*, EFI_EVENT* event) {
    return self().boot_service("CreateEvent", [&] {
      EXPECT_EQ(type, 0x8000'0000);
      *event = &self().timer;
      ++self().open_objects;
      return EFI_SUCCESS;
    });
  };
  boot_.SetTimer = [](EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t time) {
    return self().boot_service("SetTimer", [&] {
      EXPECT_EQ(type, 2U) << "not a relative timer";
      *static_cast<uint64_t*>(event) = time;
      return EFI_SUCCESS;
    });
  };
  boot_.WaitForEvent = [](UINTN count, EFI_EVENT* events, UINTN* index) {
    return self().boot_service("WaitForEvent", [&] {
      // Nothing really waits. A pressed key comes first, and otherwise the timer counts as run out
      // at once. If the caller did not list that event, the index equals `count` and the test
      // fails.
      const void* signalled = self().key_pressed ? self().input_.WaitForKey : &self().timer;
      *index = static_cast<UINTN>(std::find(events, events + count, signalled) - events);
      EXPECT_LT(*index, count) << "this wait would never end";
      return EFI_SUCCESS;
    });
  };
  boot_.CloseEvent = [](EFI_EVENT) {
    return self().releasing_service("CloseEvent", [] { --self().open_objects; });
  };
  boot_.Stall = [](UINTN microseconds) {
    return self().boot_service("Stall", [&] {
      // Adds up the time instead of sleeping, so tests stay fast and can check the total.
      self().stalled += microseconds;
      return EFI_SUCCESS;
    });
  };
}

void test_firmware::provide_runtime_services() {
  runtime_.GetVariable = [](const char16_t* name, const EFI_GUID* vendor, uint32_t* attributes,
                            UINTN* size, void* data) {
    return self().runtime_service("GetVariable", [&] {
      const auto found = self().variables.find(name);
      // A variable of the same name from another vendor counts as not found.
      if (found == self().variables.end() || found->second.vendor != *vendor) return EFI_NOT_FOUND;
      const UINTN room = std::exchange(*size, found->second.value.size());
      if (room < *size) return EFI_BUFFER_TOO_SMALL;
      std::ranges::copy(found->second.value, static_cast<uint8_t*>(data));
      if (attributes != nullptr) *attributes = found->second.attributes;
      return EFI_SUCCESS;
    });
  };
  runtime_.SetVariable = [](const char16_t* name, const EFI_GUID* vendor, uint32_t, UINTN size,
                            const void*) {
    return self().runtime_service("SetVariable", [&] {
      // Only deletion is modelled, that is, a size of 0 for a variable that exists.
      EXPECT_TRUE(size == 0 && self().variables.at(name).vendor == *vendor) << "not a deletion";
      self().variables.erase(name);
      return EFI_SUCCESS;
    });
  };
  runtime_.SetVirtualAddressMap = [](UINTN size, UINTN stride, uint32_t version, void* buffer) {
    return self().runtime_service("SetVirtualAddressMap", [&] {
      EXPECT_TRUE(self().exited && stride == self().descriptor_size && version == 1);
      // Starts an empty list, so `virtual_map` has a value only once this has been called, and a
      // second call replaces the first. Entries are read at the caller's stride, of which just the
      // known structure is kept.
      self().virtual_map.emplace();
      for (UINTN offset = 0; offset < size; offset += stride) {
        memcpy(&self().virtual_map->emplace_back(), static_cast<uint8_t*>(buffer) + offset,
               sizeof(EFI_MEMORY_DESCRIPTOR));
      }
      return EFI_SUCCESS;
    });
  };
}
