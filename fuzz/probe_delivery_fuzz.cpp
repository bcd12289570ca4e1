// The receiver's probe counting reads datagrams from the network, bare or as transport packets:
// any bytes give a count or nothing, never a read outside the datagram, and the figures stay
// consistent (on time and late make up the payloads that came; a copy never counts twice).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "ProbeDelivery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the datagram is caught.
  const std::vector<uint8_t> datagram(data, data + size);
  ProbeStamp stamp;
  const bool probe = ReadProbeHead(datagram.data(), datagram.size(), &stamp);
  Check(!probe || (size >= kProbeHeadSize && stamp.sequence < kProbeSequenceLimit));

  ProbeDelivery delivery(100, 10);
  const uint64_t arrival = probe ? stamp.sentNs + 50000000u : 0;
  for (int copy = 0; copy < 2; ++copy) {
    delivery.OnPayload(datagram.data(), datagram.size(), arrival);
    delivery.OnTransportPacket(datagram.data(), datagram.size(), arrival);
  }
  const ProbeFigures figures = delivery.Figures();
  Check(figures.onTime + figures.late == figures.packets);
  Check(figures.packets <= 2);
  Check(!probe || figures.packets >= 1);
  Check(figures.p50Ms <= figures.p99Ms);
  Check(figures.lost <= kProbeSequenceLimit);
  Check(!delivery.Line().empty());
  return 0;
}
