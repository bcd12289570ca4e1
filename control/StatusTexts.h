// The status texts of the front panel and the web front end, callable from any thread.
#pragma once

#include <cstddef>

// The input status in one line: "DETECTING", "N/A", or the input's mode text with "UNSUPPORTED "
// or "INCOMPATIBLE " before it, all after "CPU OVERHEAT, " while the heat limit holds. Returns
// the length; 0, writing nothing, for a null buffer or a size of 0.
int BuildStatusText(char* buffer, size_t size);
// The capture format, CPU, encryption, coding and transport status in three "<BR>"-separated
// lines, cut to the buffer.
void BuildCpuStatusText(char* buffer, size_t size);
