/*
 * Exports the serial functions from the DLL with C linkage.
 */
#pragma once
#define CLSER_API extern "C" __declspec(dllexport)
