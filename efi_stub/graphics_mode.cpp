#include "efi_stub/graphics_mode.h"

#include <bit>
#include <optional>

#include "efi_stub/firmware.h"
#include "efi_stub/text/console.h"
#include "efi_stub/text/graphics_request.h"

namespace {

// The number of the mode to change to, or nothing to stay.
using mode_choice = std::optional<uint32_t>;

std::optional<mode_information> query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL& output, uint32_t mode) {
  UINTN size = 0;
  mode_information* answer = nullptr;
  if (output.QueryMode(&output, mode, &size, &answer) != EFI_SUCCESS) return std::nullopt;
  const mode_information info = *answer;
  free_pool(answer);
  return info;
}

// Nothing for the current mode, and for one that cannot be used.
std::optional<mode_information> query_alternative(EFI_GRAPHICS_OUTPUT_PROTOCOL& output,
                                                  uint32_t mode) {
  if (mode == output.Mode->Mode) return std::nullopt;
  const std::optional<mode_information> info = query_mode(output, mode);
  return info && has_framebuffer(*info) ? info : std::nullopt;
}

uint8_t depth_of(const mode_information& info) {
  return pixel_depth(info.PixelFormat, info.PixelInformation);
}

mode_choice choose_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL& output, uint32_t mode) {
  if (mode == output.Mode->Mode) return std::nullopt;
  if (mode >= output.Mode->MaxMode) {
    log_message(LOG_ERROR "Requested mode is invalid\n");
  } else if (const std::optional<mode_information> info = query_mode(output, mode); !info) {
    log_message(LOG_ERROR "Couldn't get mode information\n");
  } else if (!has_framebuffer(*info)) {
    log_message(LOG_ERROR "Invalid PixelFormat\n");
  } else {
    return mode;
  }
  return std::nullopt;
}

bool has_requested_resolution(const mode_information& info) {
  const graphics_request_record& request = graphics_request;
  return info.HorizontalResolution == request.width && info.VerticalResolution == request.height &&
         (request.pixel_format == any_pixel_format || request.pixel_format == info.PixelFormat) &&
         (request.depth == any_depth || request.depth == depth_of(info));
}

mode_choice choose_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL& output) {
  if (has_requested_resolution(*output.Mode->Info)) return std::nullopt;
  for (uint32_t mode = 0; mode < output.Mode->MaxMode; ++mode) {
    const std::optional<mode_information> info = query_alternative(output, mode);
    if (info && has_requested_resolution(*info)) return mode;
  }
  log_message(LOG_ERROR "Couldn't find requested mode\n");
  return std::nullopt;
}

// Orders modes by area, then by depth.
uint64_t rank(const mode_information& info) {
  const uint32_t area = info.HorizontalResolution * info.VerticalResolution;
  return uint64_t{area} << 8 | depth_of(info);
}

mode_choice choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL& output) {
  mode_choice best;
  uint64_t best_rank = rank(*output.Mode->Info);
  for (uint32_t mode = 0; mode < output.Mode->MaxMode; ++mode) {
    const std::optional<mode_information> info = query_alternative(output, mode);
    if (info && rank(*info) > best_rank) {
      best = mode;
      best_rank = rank(*info);
    }
  }
  return best;
}

const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";  // its depth is shown instead
    case PixelBltOnly: return "blt";
    default: return "xxx";
  }
}

// The user asked for the list, so it is written whatever log_level is.
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL& output) {
  log_message("Available graphics modes are 0-%u\n", output.Mode->MaxMode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t mode = 0; mode < output.Mode->MaxMode; ++mode) {
    const std::optional<mode_information> info = query_mode(output, mode);
    if (!info) continue;
    log_message(
        "Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == output.Mode->Mode ? '*' : ' ',
        has_framebuffer(*info) ? ' ' : '-', info->HorizontalResolution, info->VerticalResolution,
        format_name(info->PixelFormat), info->PixelFormat == PixelBitMask ? depth_of(*info) : 0);
  }

  constexpr uint32_t ten_seconds = 10'000'000;
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key = {};
  const EFI_STATUS status = wait_for_key_or_timeout(ten_seconds, key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_message(LOG_ERROR "Unable to read key, continuing in 10 seconds\n");
    boot_services().Stall(ten_seconds);
  }
}

}  // namespace

void apply_graphics_request(EFI_GRAPHICS_OUTPUT_PROTOCOL& output) {
  mode_choice target;
  switch (graphics_request.kind) {
    case GRAPHICS_REQUEST_NONE: break;
    case GRAPHICS_REQUEST_MODE: target = choose_by_number(output, graphics_request.mode); break;
    case GRAPHICS_REQUEST_RESOLUTION: target = choose_by_resolution(output); break;
    case GRAPHICS_REQUEST_AUTO: target = choose_largest(output); break;
    case GRAPHICS_REQUEST_LIST: list_modes(output); break;
  }
  if (target && output.SetMode(&output, *target) != EFI_SUCCESS) {
    log_message(LOG_ERROR "Failed to set requested mode\n");
  }
}

uint8_t pixel_depth(EFI_GRAPHICS_PIXEL_FORMAT pixel_format, EFI_PIXEL_BITMASK pixel_information) {
  if (pixel_format != PixelBitMask) return 32;
  const auto [red, green, blue, reserved] = pixel_information;
  uint8_t position = 0;
  uint8_t size = 0;
  mask_position_and_size(red | green | blue | reserved, position, size);
  return size;
}

void mask_position_and_size(uint32_t mask, uint8_t& position, uint8_t& size) {
  position = static_cast<uint8_t>(mask != 0 ? std::countr_zero(mask) : 0);
  size = static_cast<uint8_t>(std::bit_width(mask >> position));
}
