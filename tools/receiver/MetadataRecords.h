// The records of the stream's metadata packet (type 253) as the receiver reads them: after the
// body's fixed 13-byte head, records of a tag byte, a length byte and that many value bytes, up
// to a tag 0. Values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Calls the visitor with each record's tag, value and length in order; false when the body is cut
// short (a record runs past its end, or no final 0) — the records before the fault were visited.
bool VisitMetadataRecords(const uint8_t* body, size_t size,
                          const std::function<void(uint8_t tag, const uint8_t* value, size_t length)>& visit);

// The bandwidth negotiation's records: 0xA0 (one byte, a test runs), 0xA1 maximum delay (ms),
// 0xA2 minimum bitrate (kbit/s) and 0xA3 seconds left (two bytes each); -1 where a record is
// absent or of another length.
struct MetadataBandwidthRecords {
  int running = -1, maxDelayMs = -1, minBitrateKbps = -1, secondsLeft = -1;
  bool operator==(const MetadataBandwidthRecords&) const = default;
};
// False, with nothing read, when the body is malformed.
bool ReadMetadataBandwidthRecords(const uint8_t* body, size_t size, MetadataBandwidthRecords* records);
