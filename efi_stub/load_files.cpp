#include "efi_stub/load_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "efi_stub/firmware.h"
#include "efi_stub/memory/pages.h"
#include "efi_stub/text/command_line.h"
#include "efi_stub/text/console.h"
#include "efi_stub/uefi/file.h"
#include "freestanding/byte_order.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_protocol = nullptr;

namespace {

// Always terminated.
using file_name = std::array<char16_t, 256>;

// The name is prepared in place; GetInfo later overwrites the whole record.
struct file_info_buffer {
  EFI_FILE_INFO info;
  file_name name;
};
static_assert(sizeof(file_info_buffer) == 592);

// Has exactly the pages that `total` needs.
struct files_buffer {
  uint32_t soft_limit;
  uint32_t hard_limit;
  uint32_t address;
  uint32_t total;
};

// Moves `options` past the next prefix that has something after it.
bool skip_past_prefix(std::u16string_view& options, std::u16string_view prefix) {
  for (; options.size() > prefix.size(); options.remove_prefix(1)) {
    if (memcmp(options.data(), prefix.data(), prefix.size() * sizeof(char16_t)) == 0) {
      options.remove_prefix(prefix.size());
      return true;
    }
  }
  return false;
}

void take_name(std::u16string_view& options, file_name& name) {
  while (options.starts_with(u'\\') || options.starts_with(u'/')) options.remove_prefix(1);

  size_t length = 0;
  while (!options.empty() && length < name.size() - 1) {
    const char16_t unit = options.front();
    options.remove_prefix(1);
    if (unit == u'\0' || unit == u' ' || unit == u'\n') break;
    name[length++] = unit;
  }
  name[length] = u'\0';
}

// Refuses a node that holds no path, or one too long for `name`: cut, it would name another file.
bool take_name_from_node(const EFI_DEVICE_PATH_PROTOCOL& node, file_name& name) {
  if (node.Type != MEDIA_DEVICE_PATH || node.SubType != MEDIA_FILEPATH_DP) return false;
  const size_t length = read_le16(node.Length);
  if (length < sizeof(node) + sizeof(char16_t) || length > sizeof(node) + sizeof(name)) {
    return false;
  }

  name.fill(u'\0');
  memcpy(name.data(), &node + 1, length - sizeof(node));
  return name.back() == u'\0';
}

EFI_STATUS open_root(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL& volume, EFI_FILE_PROTOCOL*& root) {
  const EFI_STATUS status = volume.OpenVolume(&volume, &root);
  if (status != EFI_SUCCESS) log_message(LOG_ERROR "Failed to open volume\n");
  return status;
}

// Opens the volume that `path` leads to, and replaces `name` with the path on that volume.
EFI_STATUS open_volume_at(const EFI_DEVICE_PATH_PROTOCOL* path, file_name& name,
                          EFI_FILE_PROTOCOL*& root) {
  constexpr const EFI_GUID& guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  EFI_HANDLE device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  if (boot_services().LocateDevicePath(&guid, &path, &device) != EFI_SUCCESS ||
      handle_protocol(device, guid, volume) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (!take_name_from_node(*path, name)) {
    log_message(LOG_WARNING "Unexpected device path node type: (%x, %x)\n", path->Type,
                path->SubType);
    return EFI_LOAD_ERROR;
  }
  return open_root(*volume, root);
}

// EFI_NOT_FOUND or EFI_UNSUPPORTED if `name` cannot be taken as a text device path.
EFI_STATUS open_named_volume(file_name& name, EFI_FILE_PROTOCOL*& root) {
  if (device_path_from_text_protocol == nullptr &&
      locate_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, device_path_from_text_protocol) !=
          EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL* path =
      device_path_from_text_protocol->ConvertTextToDevicePath(name.data());
  if (path == nullptr) return EFI_NOT_FOUND;
  const EFI_STATUS status = open_volume_at(path, name, root);
  free_pool(path);
  return status;
}

EFI_STATUS open_own_volume(EFI_HANDLE device, EFI_FILE_PROTOCOL*& root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  const EFI_STATUS status = handle_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, volume);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to handle fs_proto\n");
    return status;
  }
  return open_root(*volume, root);
}

// Adds `size` bytes to the buffer's total, moving it if that takes more pages.
EFI_STATUS grow(files_buffer& buffer, uint64_t size) {
  if (size > UINT32_MAX - buffer.total) return EFI_OUT_OF_RESOURCES;
  const uint32_t new_total = buffer.total + static_cast<uint32_t>(size);

  if (pages_for(new_total) > pages_for(buffer.total)) {
    uint32_t address = 0;
    EFI_STATUS status = buffer.soft_limit < buffer.hard_limit
                            ? alloc_pages_below(new_total, address, buffer.soft_limit)
                            : EFI_OUT_OF_RESOURCES;
    if (status == EFI_OUT_OF_RESOURCES) {
      status = alloc_pages_below(new_total, address, buffer.hard_limit);
    }
    if (status != EFI_SUCCESS) return status;

    if (buffer.total != 0) memcpy(pointer_to(address), pointer_to(buffer.address), buffer.total);
    free_page_range(buffer.total, buffer.address);
    buffer.address = address;
  }
  buffer.total = new_total;
  return EFI_SUCCESS;
}

EFI_STATUS read_exactly(EFI_FILE_PROTOCOL& file, uint32_t address, uint32_t missing) {
  while (missing > 0) {
    UINTN count = missing;
    const EFI_STATUS status = file.Read(&file, &count, pointer_to(address));
    if (status != EFI_SUCCESS) return status;
    if (count == 0) return EFI_LOAD_ERROR;  // the file is shorter than its directory entry says
    address += count;
    missing -= count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS append_contents(EFI_FILE_PROTOCOL& file, file_info_buffer& record,
                           files_buffer& buffer) {
  UINTN record_size = sizeof(record);
  EFI_STATUS status = file.GetInfo(&file, &EFI_FILE_INFO_ID, &record_size, &record);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to get file info\n");
    return status;
  }

  // Reading a directory yields its entries, and can crash the firmware.
  if ((record.info.Attribute & EFI_FILE_DIRECTORY) != 0) {
    log_message(LOG_ERROR "Failed to read file\n");
    return EFI_LOAD_ERROR;
  }

  const uint32_t offset = buffer.total;
  status = grow(buffer, record.info.FileSize);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to allocate memory for files\n");
    return status;
  }

  status = read_exactly(file, buffer.address + offset, buffer.total - offset);
  if (status != EFI_SUCCESS) log_message(LOG_ERROR "Failed to read file\n");
  return status;
}

EFI_STATUS append_file_in(EFI_FILE_PROTOCOL& root, file_info_buffer& record, files_buffer& buffer) {
  std::ranges::replace(record.name, u'/', u'\\');

  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = root.Open(&root, &file, record.name.data(), EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to open file: %ls\n", record.name.data());
    return status;
  }
  status = append_contents(*file, record, buffer);
  file->Close(file);
  return status;
}

EFI_STATUS append_file(EFI_HANDLE own_device, file_info_buffer& record, files_buffer& buffer) {
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = open_named_volume(record.name, root);
  if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) {
    status = open_own_volume(own_device, root);
  }
  if (status != EFI_SUCCESS) return status;
  status = append_file_in(*root, record, buffer);
  root->Close(root);
  return status;
}

}  // namespace

EFI_STATUS load_files_from_options(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                   std::u16string_view prefix, uint32_t soft_limit,
                                   uint32_t hard_limit, uint32_t* address_out, uint32_t* size_out) {
  if (address_out == nullptr || size_out == nullptr) return EFI_INVALID_PARAMETER;

  const void* raw_options = loaded_image.LoadOptions;
  uint32_t raw_size = loaded_image.LoadOptionsSize;
  adjust_load_options(raw_options, raw_size);
  std::u16string_view options = load_option_units(raw_options, raw_size);

  files_buffer buffer = {soft_limit, hard_limit, 0, 0};
  while (skip_past_prefix(options, prefix)) {
    file_info_buffer record = {};
    take_name(options, record.name);
    const EFI_STATUS status = append_file(loaded_image.DeviceHandle, record, buffer);
    if (status != EFI_SUCCESS) {
      free_page_range(buffer.total, buffer.address);
      return status;
    }
  }
  *address_out = buffer.address;
  *size_out = buffer.total;
  return buffer.total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
