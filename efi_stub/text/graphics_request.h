// The graphics mode that "video=efifb:" asks for.
#pragma once

#include <cstdint>

enum graphics_request_kind : uint32_t {
  GRAPHICS_REQUEST_NONE = 0,
  GRAPHICS_REQUEST_MODE = 1,        // mode=N
  GRAPHICS_REQUEST_RESOLUTION = 2,  // WIDTHxHEIGHT, then perhaps -rgb, -bgr or -DEPTH
  GRAPHICS_REQUEST_AUTO = 3,        // auto
  GRAPHICS_REQUEST_LIST = 4,        // list
};

constexpr int32_t any_pixel_format = -1;
constexpr uint8_t any_depth = 0;

// Only the fields of the present `kind` mean anything.
struct graphics_request_record {
  graphics_request_kind kind;
  union {
    uint32_t mode;
    uint32_t width;
  };
  uint32_t height;
  int32_t pixel_format;
  uint8_t depth;
};

extern graphics_request_record graphics_request;

// Reads the comma-separated items after "efifb:". The last one that it understands decides.
void parse_graphics_option(const char* text);
