// The program config element that an ADTS frame of channel configuration 0 must carry: ADTS has
// no field for the channel layout of such streams (6 or 8 channels without a low-frequency one,
// 16 channels), so every frame starts with the element that names it. The encoder writes the
// element into its decoder configuration only; this unit lifts it from there into each frame.
#pragma once

#include <cstdint>
#include <vector>

class AacProgramConfig {
 public:
  // Reads the element from an MPEG-4 audio-specific configuration (object type, rate index,
  // channel configuration 0, three flag bits, then the element); false when it holds none.
  bool Parse(const uint8_t* config, int size);
  bool Empty() const { return bits_.empty(); }

  // Writes the element, as the first element of a raw data block, followed by the frame's raw
  // block; returns the bytes written, or -1 when they would pass capacity.
  int Prefix(const uint8_t* frame, int frameBytes, uint8_t* output, int capacity) const;

 private:
  std::vector<uint8_t> bits_;  // the element's fields up to its byte alignment, one bit per entry
};
