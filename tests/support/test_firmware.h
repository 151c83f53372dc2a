// UEFI firmware in memory, for the stub's sources compiled for the host. Its RAM lies below 2 GiB,
// so that 32-bit addresses hold, and the sanitizer knows which bytes of it are allocated.
//
// It keeps the books. A double release or a boot service after the exit fails the test at once; a
// leak, an open file or event, or a table that points at released memory fails it at the end.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <list>
#include <map>
#include <set>

#include "efi_stub/uefi/loaded_image.h"
#include "tests/support/host.h"

constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
constexpr auto EfiRuntimeServicesData = static_cast<EFI_MEMORY_TYPE>(6);

bool operator==(const EFI_GUID& left, const EFI_GUID& right);

// A GUID from its usual text, so that tests need not trust the stub's constants.
EFI_GUID guid(const std::string& text);

std::u16string utf16(const std::string& ascii);
bytes bytes_at(const void* address, size_t size);

// What enter_from_efi_stub throws on the host.
struct decompressor_call {
  uint32_t kernel;
  uint32_t tree;
  uint32_t tree_size;
};

// Only one exists at a time. Making it is loading the image anew: the stub's variables start over.
class test_firmware {
 public:
  static constexpr uint32_t ram = 0x4000'0000;
  static constexpr uint32_t ram_size = 0x400'0000;

  test_firmware();
  test_firmware(const test_firmware&) = delete;
  ~test_firmware();
  static test_firmware& current();

  // Calls

  std::vector<std::string> calls;
  [[nodiscard]] size_t count(const std::string& service) const;

  // Makes the `nth` call of a service from now on, or of any if `service` is empty, return
  // `status` and do nothing else. A release still counts as made.
  void fail(const std::string& service, EFI_STATUS status = EFI_DEVICE_ERROR, size_t nth = 1);

  // Runs at the start of each call of a service.
  std::map<std::string, std::function<void()>> before;

  // Every service and protocol function runs its body through one of these.
  EFI_STATUS boot_service(const std::string& name, const std::function<EFI_STATUS()>& body);
  EFI_STATUS releasing_service(const std::string& name, const std::function<void()>& body);
  EFI_STATUS runtime_service(const std::string& name, const std::function<EFI_STATUS()>& body);

  // Memory

  std::vector<EFI_MEMORY_DESCRIPTOR> map;  // at first: `ram`, then two runtime regions
  uint32_t descriptor_size = 48;
  uint32_t map_key = 1;
  std::vector<uint64_t> page_limits;  // of each AllocateMaxAddress

  struct pool {
    EFI_MEMORY_TYPE type;
    uint32_t size;
  };
  std::map<const void*, pool> pools;
  std::vector<bytes> released_pools;  // as they were at their release

  void* new_pool(const bytes& contents, EFI_MEMORY_TYPE type = EfiLoaderData);
  void* own_memory(const bytes& contents);  // the firmware's own: not for the stub to release

  // The stub's pages, as "start-end".
  [[nodiscard]] std::vector<std::string> allocated_pages() const;

  // What the test expects to stay allocated, beyond the published records and the RAM disk.
  size_t kept_pools = 0;
  size_t kept_pages = 0;
  int open_objects = 0;  // files and events

  // Tables, variables and handles

  void set_table(const EFI_GUID& vendor, void* table);
  [[nodiscard]] void* table(const EFI_GUID& vendor) const;
  [[nodiscard]] bytes published(const EFI_GUID& vendor) const;  // the whole pool, or nothing

  struct variable {
    EFI_GUID vendor;
    bytes value;
    uint32_t attributes = 0;
  };
  std::map<std::u16string, variable> variables;

  struct handle {
    bytes device_path;  // without the end node
    std::vector<std::pair<EFI_GUID, void*>> protocols;
    bool disconnected = false;
  };
  handle& add_handle(const EFI_GUID& protocol, void* interface, const bytes& device_path = {});

  // The image, its console and its processor

  EFI_SYSTEM_TABLE& system;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image = {};
  EFI_HANDLE image_handle;
  void set_load_options(const std::u16string& text);  // with no terminator unless `text` has one
  static void set_kernel_size(uint32_t size);

  std::vector<std::u16string> console_pieces;
  [[nodiscard]] std::string console() const;  // its ASCII, without carriage returns
  bool key_pressed = false;
  uint64_t timer = 0;    // in units of 100 ns
  uint64_t stalled = 0;  // in microseconds

  struct {
    uint32_t cpsr = 0x1D3;
    uint32_t sctlr = 0x00C5'187D;
    uint32_t hsctlr = 0x30C5'187D;
    uint32_t id_mmfr0 = 0x1020'1105;
  } cpu;

  // The exit

  bool exited = false;
  int stale_exits = 0;  // this many calls of ExitBootServices find that the map has just grown
  std::optional<std::vector<EFI_MEMORY_DESCRIPTOR>> virtual_map;

 private:
  void provide_memory_services();
  void provide_protocol_services();
  void provide_console();
  void provide_runtime_services();
  void check_books() const;
  std::optional<EFI_STATUS> begin_call(const std::string& name);
  bool retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE from, EFI_MEMORY_TYPE to);

  struct failure {
    std::string service;
    EFI_STATUS status;
    size_t countdown;
  };
  std::vector<failure> failures_;
  std::list<handle> handles_;
  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  std::set<const void*> released_;
  EFI_BOOT_SERVICES boot_ = {};
  EFI_RUNTIME_SERVICES runtime_ = {};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL input_ = {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL output_ = {};
};

struct OnFirmware : testing::Test {
  test_firmware firmware;
};
