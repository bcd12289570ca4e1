// The bandwidth measurement's two readers of datagrams from the network: the client's reader of
// the far end's reply, and the far end's reader of probes and requests. Any datagram gives a rate
// or a refusal; a reply the far end writes always reads back as its rate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BwServer.h"
#include "transport/BandwidthClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The client reads at most kBwctReplyMax bytes and terminates them.
  const size_t length = size < kBwctReplyMax ? size : kBwctReplyMax;
  std::string reply(reinterpret_cast<const char*>(data), length);
  int kbps = 0;
  BwctParseReply(reply.c_str(), length, &kbps);

  BwServer server(BwServerOptions{});
  uint32_t now = 0;
  for (size_t at = 0; at < size; at += 64, now += 3) server.Take(data + at, size - at, now);
  const std::string answer = server.Take(reinterpret_cast<const uint8_t*>(BwctBuildRequest().data()),
                                         BwctBuildRequest().size(), now);
  int back = -1;
  if (!BwctParseReply(answer.data(), answer.size(), &back) || back < 0) std::abort();

  int32_t wanted = 0;
  if (size >= 4) memcpy(&wanted, data, 4);
  const std::string written = BwReplyText(wanted);
  if (!BwctParseReply(written.data(), written.size(), &back) || back != wanted) std::abort();
  return 0;
}
