// What r2 points to, and all that can be reached from it.
#pragma once

#include <cstdint>

void report_boot_data(const uint8_t* data);
