#include "efi_stub/tables/initrd.h"

#include <optional>

#include "efi_stub/firmware.h"
#include "efi_stub/load_files.h"
#include "efi_stub/measurement.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/text/console.h"
#include "efi_stub/text/options.h"
#include "efi_stub/uefi/file.h"

namespace {

constexpr struct {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
} initrd_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     QUARN_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};
static_assert(sizeof(initrd_device_path) == 24);

struct ramdisk {
  uint32_t base;
  uint32_t size;
  uint32_t allocated;  // LoadFile may deliver less than it announced
};

// EFI_NOT_FOUND if the firmware offers none, or has no room for it.
EFI_STATUS load_from_device_path(uint32_t hard_limit, std::optional<ramdisk>& loaded) {
  const EFI_DEVICE_PATH_PROTOCOL* path = &initrd_device_path.vendor.Header;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      boot_services().LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (status != EFI_SUCCESS) return status;
  EFI_LOAD_FILE2_PROTOCOL* source = nullptr;
  status = handle_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, source);
  if (status != EFI_SUCCESS) return status;

  constexpr BOOLEAN not_a_boot_file = 0;
  ramdisk disk = {};
  status = source->LoadFile(source, path, not_a_boot_file, &disk.size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  disk.allocated = disk.size;
  status = alloc_pages_below(disk.allocated, disk.base, hard_limit);
  if (status != EFI_SUCCESS) return status;
  status = source->LoadFile(source, path, not_a_boot_file, &disk.size, pointer_to(disk.base));
  if (status != EFI_SUCCESS) {
    free_page_range(disk.allocated, disk.base);
    return EFI_LOAD_ERROR;
  }

  log_message(LOG_INFO "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n");
  if (disk.size != 0 &&
      measure_into_pcr(disk.base, disk.size, measured_event::initrd) == EFI_SUCCESS) {
    log_message(LOG_INFO "Measured initrd data into PCR 9\n");
  }
  loaded = disk;
  return EFI_SUCCESS;
}

EFI_STATUS load_from_options(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, std::optional<ramdisk>& loaded) {
  if (loaded_image == nullptr) return EFI_SUCCESS;

  uint32_t base = 0;
  uint32_t size = 0;
  const EFI_STATUS status =
      load_files_from_options(*loaded_image, u"initrd=", soft_limit, hard_limit, &base, &size);
  // No file is named, or there is no file system. Then the option may be meant for the kernel.
  if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  if (status != EFI_SUCCESS) return status;

  log_message(LOG_INFO "Loaded initrd from command line option\n");
  loaded = ramdisk{base, size, size};
  return EFI_SUCCESS;
}

EFI_STATUS publish(const ramdisk& disk, published_ramdisk* published) {
  initrd_record* record = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, sizeof(*record), record);
  if (status != EFI_SUCCESS) return status;
  *record = {disk.base, disk.size};
  status = publish_or_free(QUARN_EFI_INITRD_MEDIA_GUID, record);
  if (status == EFI_SUCCESS && published != nullptr) *published = {record, disk.allocated};
  return status;
}

}  // namespace

EFI_STATUS load_initial_ramdisk(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                                uint32_t hard_limit, published_ramdisk* published) {
  if (opt_noinitrd) return EFI_SUCCESS;

  std::optional<ramdisk> disk;
  EFI_STATUS status = load_from_device_path(hard_limit, disk);
  if (status == EFI_NOT_FOUND) {
    status = load_from_options(loaded_image, soft_limit, hard_limit, disk);
  }

  if (disk) {
    status = publish(*disk, published);
    if (status != EFI_SUCCESS) free_page_range(disk->allocated, disk->base);
  }
  if (status != EFI_SUCCESS) log_message(LOG_ERROR "Failed to load initrd: 0x%lx\n", status);
  return status;
}

void drop_initial_ramdisk(const published_ramdisk& disk) {
  if (disk.record == nullptr) return;
  const uint32_t base = disk.record->base;
  if (withdraw_and_free(QUARN_EFI_INITRD_MEDIA_GUID, disk.record)) {
    free_page_range(disk.allocated, base);
  }
}
