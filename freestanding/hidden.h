// Included ahead of every source file that has to run unrelocated. It tells the compiler that each
// symbol lies in this image, which it then reaches from the program counter and not through the
// global offset table. -fvisibility=hidden would say so only of definitions.
#pragma once

#pragma GCC visibility push(hidden)
