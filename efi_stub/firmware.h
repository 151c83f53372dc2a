// The stub's way to the firmware: the system table, and typed forms of the calls made most often.
#pragma once

#include <span>

#include "efi_stub/uefi/services.h"

// Set once, by uefi_image_entry. Nothing keeps a copy of a pointer that it holds.
extern EFI_SYSTEM_TABLE* system_table;

inline EFI_BOOT_SERVICES& boot_services() {
  return *system_table->BootServices;
}

inline EFI_RUNTIME_SERVICES& runtime_services() {
  return *system_table->RuntimeServices;
}

// Firmware maps memory one to one, and all that the stub touches lies below 4 GiB.
inline uint32_t address_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T = void>
T* pointer_to(uint32_t address) {
  return reinterpret_cast<T*>(uintptr_t{address});
}

template <typename T>
[[nodiscard]] EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, uint32_t size, T*& buffer) {
  void* memory = nullptr;
  const EFI_STATUS status = boot_services().AllocatePool(type, size, &memory);
  buffer = static_cast<T*>(memory);
  return status;
}

void free_pool(void* buffer);

template <typename T>
[[nodiscard]] EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid, T*& protocol) {
  void* found = nullptr;
  const EFI_STATUS status = boot_services().HandleProtocol(handle, &guid, &found);
  protocol = static_cast<T*>(found);
  return status;
}

// `protocol` is null if there is none.
template <typename T>
EFI_STATUS locate_protocol(const EFI_GUID& guid, T*& protocol) {
  void* found = nullptr;
  const EFI_STATUS status = boot_services().LocateProtocol(&guid, nullptr, &found);
  protocol = static_cast<T*>(found);
  return status;
}

// Answers EFI_BUFFER_TOO_SMALL, with the bytes needed, if any handle has the protocol.
[[nodiscard]] EFI_STATUS probe_handles(const EFI_GUID& guid, uint32_t& size);

// Lists the handles that have the protocol. `handles` is the part of `buffer` that they fill.
[[nodiscard]] EFI_STATUS locate_handles(const EFI_GUID& guid, EFI_HANDLE* buffer, uint32_t size,
                                        std::span<EFI_HANDLE>& handles);

// The first table published under `guid`, or null.
void* find_configuration_table(EFI_GUID guid);

// Publishes a record of pool memory, in place of any earlier one. If the firmware refuses, the
// record is released.
EFI_STATUS publish_or_free(const EFI_GUID& guid, void* record);

// Undoes a successful publish_or_free. False if the firmware refuses: table and record then stay.
bool withdraw_and_free(const EFI_GUID& guid, void* record);
