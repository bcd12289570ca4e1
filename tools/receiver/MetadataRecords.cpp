/*
 * Walks tag-length-value records with bounds checks, and builds the bandwidth reader on that walk.
 */
#include "MetadataRecords.h"

namespace {

constexpr size_t kMetadataHead = 13;

}  // namespace

bool VisitMetadataRecords(const uint8_t* body, size_t size,
                          const std::function<void(uint8_t tag, const uint8_t* value, size_t length)>& visit) {
  for (size_t at = kMetadataHead; at < size;) {
    const uint8_t tag = body[at];
    if (tag == 0) return true;
    // The loop keeps at below size, so these subtractions cannot wrap below zero.
    if (size - at < 2) return false;
    const size_t length = body[at + 1];
    if (size - at - 2 < length) return false;
    visit(tag, body + at + 2, length);
    at += 2 + length;
  }
  return false;
}

bool ReadMetadataBandwidthRecords(const uint8_t* body, size_t size, MetadataBandwidthRecords* records) {
  MetadataBandwidthRecords read;
  const bool whole = VisitMetadataRecords(body, size, [&read](uint8_t tag, const uint8_t* value, size_t length) {
    if (tag == 0xA0 && length == 1) read.running = value[0];
    if (length != 2) return;
    // Low byte first: 0x2C, 0x01 gives 300.
    const int word = value[0] | value[1] << 8;
    if (tag == 0xA1) read.maxDelayMs = word;
    if (tag == 0xA2) read.minBitrateKbps = word;
    if (tag == 0xA3) read.secondsLeft = word;
  });
  // Records visited before a fault have already filled read, so the caller's copy changes only
  // after a complete walk.
  if (whole) *records = read;
  return whole;
}
