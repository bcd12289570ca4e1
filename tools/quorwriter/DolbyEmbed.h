// Writes Dolby Vision metadata into packed pictures the way a grading host's output carries it,
// for the Quorvel writer and the tests: bytes tunnelled in the low bits of 'R10L' or 'R12L' rows
// (bits 22, 12 and 2 of each 32-bit little-endian word; bit 2 of each 12-bit component, two in
// three bytes), or in the parity of the upper 8 bits of each component of 'R10L' pixels (one bit
// a pixel). A byte goes out most significant bit first; each row takes whole bytes only and the
// rest of it is left as it was. Written from the carrier's rules on its own, apart from the
// encoder's readers.
#pragma once

#include <cstddef>
#include <cstdint>

// The rows of a packed picture.
struct DolbyEmbedPicture {
  uint8_t* rows;
  size_t stride;
  size_t rowBytes;
  size_t lines;
};

// Tunnels the bytes from the first row on; false when the rows cannot hold them.
bool DolbyEmbedTunnel(const DolbyEmbedPicture& picture, bool twelveBit, const uint8_t* bytes, size_t n);
// Sets the parity bits of the first pixels of the rows (pixels / 8 bytes a row) to the bytes, by
// flipping bit 4 of a pixel whose parity is wrong; false when the rows cannot hold them.
bool DolbyEmbedParity(const DolbyEmbedPicture& picture, size_t pixels, const uint8_t* bytes, size_t n);
