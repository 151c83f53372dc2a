#include "efi_stub/tables/framebuffer.h"

#include "efi_stub/firmware.h"
#include "efi_stub/graphics_mode.h"

namespace {

constexpr uint8_t video_type_uefi = 0x70;
constexpr uint32_t flag_filled = 0x1;
constexpr uint32_t flag_base_high = 0x2;

EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_output(std::span<EFI_HANDLE> handles, const EFI_GUID& guid) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
  for (EFI_HANDLE handle : handles) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* output = nullptr;
    if (handle_protocol(handle, guid, output) != EFI_SUCCESS) continue;
    if (!has_framebuffer(*output->Mode->Info)) continue;

    void* unused = nullptr;
    if (handle_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, unused) == EFI_SUCCESS) return output;
    if (first == nullptr) first = output;
  }
  return first;
}

EFI_PIXEL_BITMASK masks_of(const mode_information& info) {
  if (info.PixelFormat == PixelBitMask) return info.PixelInformation;
  if (info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor) {
    return {0x0000'00FF, 0x0000'FF00, 0x00FF'0000, 0xFF00'0000};
  }
  return {0x00FF'0000, 0x0000'FF00, 0x0000'00FF, 0xFF00'0000};
}

void describe(const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode, framebuffer_record& record) {
  const mode_information& info = *mode.Info;
  record.video_type = video_type_uefi;
  record.width = static_cast<uint16_t>(info.HorizontalResolution);
  record.height = static_cast<uint16_t>(info.VerticalResolution);
  record.base_low = static_cast<uint32_t>(mode.FrameBufferBase);
  record.base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
  record.pages = 1;

  const EFI_PIXEL_BITMASK masks = masks_of(info);
  mask_position_and_size(masks.RedMask, record.red_position, record.red_size);
  mask_position_and_size(masks.GreenMask, record.green_position, record.green_size);
  mask_position_and_size(masks.BlueMask, record.blue_position, record.blue_size);
  mask_position_and_size(masks.ReservedMask, record.reserved_position, record.reserved_size);
  record.depth = static_cast<uint16_t>(record.red_size + record.green_size + record.blue_size +
                                       record.reserved_size);

  record.line_length = static_cast<uint16_t>(info.PixelsPerScanLine * record.depth / 8);
  record.size = uint32_t{record.line_length} * record.height;
  record.fb_flags |= flag_filled | (record.base_high != 0 ? flag_base_high : 0);
}

EFI_STATUS set_up_best_output(std::span<EFI_HANDLE> handles, const EFI_GUID& guid,
                              framebuffer_record& record) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* output = choose_output(handles, guid);
  if (output == nullptr) return EFI_NOT_FOUND;
  apply_graphics_request(*output);
  describe(*output->Mode, record);
  return EFI_SUCCESS;
}

}  // namespace

framebuffer_record* create_framebuffer_table() {
  framebuffer_record* record = nullptr;
  if (allocate_pool(EfiACPIReclaimMemory, sizeof(*record), record) != EFI_SUCCESS) return nullptr;
  *record = {};
  if (publish_or_free(QUARN_EFI_FRAMEBUFFER_TABLE_GUID, record) != EFI_SUCCESS) return nullptr;
  return record;
}

void drop_framebuffer_table(framebuffer_record* record) {
  if (record != nullptr) withdraw_and_free(QUARN_EFI_FRAMEBUFFER_TABLE_GUID, record);
}

EFI_STATUS setup_graphics_output(framebuffer_record& record, const EFI_GUID& gop_guid,
                                 uint32_t handle_buffer_size) {
  EFI_HANDLE* buffer = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, handle_buffer_size, buffer);
  if (status != EFI_SUCCESS) return status;

  std::span<EFI_HANDLE> handles;
  status = locate_handles(gop_guid, buffer, handle_buffer_size, handles);
  if (status == EFI_SUCCESS) status = set_up_best_output(handles, gop_guid, record);
  free_pool(buffer);
  return status;
}
