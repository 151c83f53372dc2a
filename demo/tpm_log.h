// What was measured into PCR 9.
#pragma once

#include <cstdint>

// `table` is the stub's copy of the log; `final_events` is the firmware's table, or null.
void report_tpm_log(const uint8_t* table, const uint8_t* final_events);
