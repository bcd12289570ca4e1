/*
 * Packs and unpacks the transport header byte by byte, so that the layout depends neither on the
 * host's byte order nor on struct padding.
 */
#include "transport/TransportPacket.h"

void WriteTransportHeader(uint8_t* out, const TransportHeader& header) {
  PutLe16(out, header.sequence);
  out[2] = header.streamId;
  out[3] = header.type;
  PutLe32(out + 4, header.timeStamp);
}

bool ReadTransportHeader(const uint8_t* packet, size_t size, TransportHeader* header) {
  if (!packet || size < size_t(kTransportHeaderSize)) return false;
  header->sequence = GetLe16(packet);
  header->streamId = packet[2];
  header->type = packet[3];
  header->timeStamp = GetLe32(packet + 4);
  return true;
}
