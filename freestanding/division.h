// The one thing that the freestanding routines need from the program that links them.
#pragma once

extern "C" [[noreturn]] void report_division_by_zero();
