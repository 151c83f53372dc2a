// Just enough firmware, in Thumb code for ARMv5T, to take the EFI stub as far as its processor
// check. It runs at 0 and finds the image at 64 MiB; the console is semihosting.

#include "efi_stub/uefi/loaded_image.h"

namespace {

// Fills an EFI system table with a handful of services, starts the image at its entry point and
// writes the returned status to the console. _start gives firmware_main a stack, and the last
// semihosting call ends the run.
constexpr uint32_t image = 0x400'0000;

void semihosting_call(uint32_t operation, uintptr_t argument) {
  // Naming r0 and r1 as clobbered keeps the inputs out of them, so the first move cannot overwrite
  // the argument.
  asm volatile("mov r0, %0; mov r1, %1; svc 0xAB"
               :
               : "r"(operation), "r"(argument)
               : "r0", "r1", "memory");
}

void write(const char* text) {
  for (; *text != '\0'; ++text) semihosting_call(0x03, reinterpret_cast<uintptr_t>(text));
}

EFI_STATUS get_memory_map(UINTN* size, void* map, UINTN* /*key*/, UINTN* descriptor_size,
                          uint32_t* /*version*/) {
  *size = *descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  // A call without a buffer learns the size; a call with one gets a single region of 0x4000 pages
  // of 4 KiB, which is 64 MiB.
  if (map == nullptr) return EFI_BUFFER_TOO_SMALL;
  auto& region = *static_cast<EFI_MEMORY_DESCRIPTOR*>(map);
  region.Type = EfiConventionalMemory;
  region.PhysicalStart = 0x800'0000;
  region.NumberOfPages = 0x4000;
  return EFI_SUCCESS;
}

EFI_LOADED_IMAGE_PROTOCOL loaded_image;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console;
EFI_BOOT_SERVICES services;
EFI_SYSTEM_TABLE table;
// Goes up by 0x1000 per allocation, whatever the size asked for; the first buffer is at 0x20'1000.
uint32_t next_pool = 0x20'0000;

}  // namespace

extern "C" void firmware_main() {
  constexpr auto succeed = [](auto...) { return EFI_SUCCESS; };
  services.AllocatePages = succeed;
  services.FreePages = succeed;
  services.FreePool = succeed;
  services.InstallConfigurationTable = succeed;
  services.LocateProtocol = [](auto...) { return EFI_NOT_FOUND; };
  services.GetMemoryMap = get_memory_map;
  services.AllocatePool = [](EFI_MEMORY_TYPE, UINTN, void** buffer) {
    *buffer = reinterpret_cast<void*>(next_pool += 0x1000);
    return EFI_SUCCESS;
  };
  services.HandleProtocol = [](EFI_HANDLE, const EFI_GUID*, void** interface) {
    *interface = &loaded_image;
    return EFI_SUCCESS;
  };
  console.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const char16_t* text) {
    for (; *text != 0; ++text) write(reinterpret_cast<const char*>(text));  // ASCII, then a NUL
    return EFI_SUCCESS;
  };
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.ConOut = &console;
  table.BootServices = &services;

  // The word at offset 0x68 of the image is the entry point's distance from the image's start.
  const uint32_t entry = image + *reinterpret_cast<uint32_t*>(image + 0x68);
  const auto start = reinterpret_cast<EFI_STATUS (*)(EFI_HANDLE, EFI_SYSTEM_TABLE*)>(entry);
  write(start(nullptr, &table) == EFI_UNSUPPORTED ? "EFI_UNSUPPORTED\n" : "another status\n");
  semihosting_call(0x18, 0x20026);
}

// The processor starts in ARM state with no stack, so this is naked ARM code, and blx changes to
// Thumb. The stack grows down from 1 MiB.
extern "C" [[gnu::naked, gnu::target("arm")]] void _start() {
  asm("mov sp, #0x100000; blx firmware_main");
}
