// Included ahead of every C and C++ source that runs on the target.
//
// A hidden symbol is known to lie in the same file as the code that names it, so the compiler
// reaches it relative to the program counter and not through a table of absolute addresses.
#pragma once

#pragma GCC visibility push(hidden)
