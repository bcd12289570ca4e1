// The QMATRIX section: the base step and intra DC base of the frame's quantiser and which scan
// positions the frame's AC sections code, and how (CSlice::WriteQmatrixSection writes it).
//
// Payload, bit fields least significant first: N (8 bits), the number of coded scan positions;
// when N > 0, e, d (8 bits each) and Z (8 bits), the number of positions 1..N-1 whose usage is 0
// or 1; when Z > 0, per position 1..N-1 a bit "used" and, after a 1, a bit "only +-1". Padded to
// an even length; stored, or byte-coded when that is shorter and the payload exceeds 9 bytes.
//
// Usage map entries, scan order: 0 the position is always 0 (no bins), 1 its levels are 0 or
// +-1 (sign only), -1 any level (magnitude and sign); entry 0 (the DC) is -1.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

constexpr int32_t kQmatrixPayloadLimit = 64;

// Reads the QMATRIX section at section, which holds bytesLeft bytes up to the end of the frame
// record: rebuilds the slice's dequantisation matrices (for its frameType), and gives the usage
// map (64 entries) and N. Returns the section's size, or 0 when the section does not open
// within the record or within 64 bytes, N exceeds 64, a field lies past the payload, or Z does
// not match the map (N is then 0; the matrices may have been rebuilt).
int32_t ReadQmatrixSection(const uint8_t* section, int32_t bytesLeft, CSlice* slice, int16_t* map, int16_t* count);

}  // namespace zeml5
