// Packets of an error-correction group arrive from the network: any mix of data packets and
// erasure repair packets, with any lengths and indices, is stored or refused, and the restore
// rebuilds what it can or gives 0; what it hands back always fits the slot.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "transport/FecGroup.h"
#include "transport/FecRestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FecErasureDecoder decoder;
  decoder.Clear();
  // Records: u8 kind (even: data, odd: repair), u8 index, u16 length, then the bytes.
  size_t at = 0;
  int k = 1;
  while (at + 4 <= size) {
    const int kind = data[at];
    const int index = data[at + 1];
    const size_t length = size_t(data[at + 2] | (data[at + 3] << 8));
    at += 4;
    const size_t available = size - at < length ? size - at : length;
    if (kind % 2 == 0) {
      decoder.AddReceived(data + at, int(length > available ? available : length), index + (kind & 2 ? 256 : 0));
    } else {
      decoder.AddRepair(data + at, int(available));
      if (available >= 3 && data[at + 2] != 0) k = data[at + 2];
    }
    at += available;
  }
  const int rebuilt = decoder.Restore(k);
  Check(rebuilt >= 0 && rebuilt <= k);
  uint8_t buffer[kFecSlotPacketMax];
  for (int p = 0; rebuilt > 0 && p < k; ++p) {
    const int length = decoder.RestoreGet(buffer, p);
    Check(length >= 0 && length <= kFecSlotPacketMax);
  }
  return 0;
}
