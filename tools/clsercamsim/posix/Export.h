/*
 * Gives the serial functions unmangled C names, visible outside the library.
 */
#pragma once
#define CLSER_API extern "C" __attribute__((visibility("default")))
