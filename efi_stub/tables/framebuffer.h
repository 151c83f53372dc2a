// Chooses a graphics output and describes its framebuffer to the kernel.
#pragma once

#include "efi_stub/uefi/graphics.h"

constexpr EFI_GUID QUARN_EFI_FRAMEBUFFER_TABLE_GUID = {
    0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}};

// Published for the kernel, which reads it by offset. The unused bytes stay 0.
struct [[gnu::packed]] framebuffer_record {
  uint8_t unused_00[15];
  uint8_t video_type;
  uint8_t unused_10[2];
  uint16_t width;
  uint16_t height;
  uint16_t depth;  // bits per pixel
  uint32_t base_low;
  uint32_t size;
  uint8_t unused_20[4];
  uint16_t line_length;  // in bytes
  uint8_t red_size;
  uint8_t red_position;
  uint8_t green_size;
  uint8_t green_position;
  uint8_t blue_size;
  uint8_t blue_position;
  uint8_t reserved_size;
  uint8_t reserved_position;
  uint8_t unused_2e[4];
  uint16_t pages;
  uint8_t unused_34[2];
  uint32_t fb_flags;
  uint32_t base_high;
  uint8_t unused_3e[2];
};
static_assert(offsetof(framebuffer_record, width) == 0x12);
static_assert(offsetof(framebuffer_record, line_length) == 0x24);
static_assert(offsetof(framebuffer_record, fb_flags) == 0x36);
static_assert(sizeof(framebuffer_record) == 64);

// A published record of zeros, or null.
[[nodiscard]] framebuffer_record* create_framebuffer_table();

// How this platform gets its record to the kernel: as a configuration table.
[[nodiscard]] inline framebuffer_record* platform_create_framebuffer_table() {
  return create_framebuffer_table();
}

// Withdraws and releases the record, unless it is null.
void drop_framebuffer_table(framebuffer_record* record);

// Chooses an output that has a framebuffer, the console's if possible, acts on graphics_request
// and fills the record. `handle_buffer_size` is what probe_handles reported for `gop_guid`.
// A request that cannot be met is no failure; having no such output is EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS setup_graphics_output(framebuffer_record& record, const EFI_GUID& gop_guid,
                                               uint32_t handle_buffer_size);
