/*
 * Settles a peer's rights by elimination: the checks of the mode and of loopback need no text, so
 * the address is put into dotted form just for the modes that compare it with the decoders.
 */
#include "control/PeerFilter.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr in_addr_t kLoopbackPeer = 0x7F000001u;  // 127.0.0.1
constexpr int kModeDecodersOnly = 1;
constexpr int kModeDecodersOrReadOnly = 2;
constexpr int kModeEverybody = 3;

bool SameText(const char* peer, const char* decoder) { return decoder && strcmp(peer, decoder) == 0; }

}  // namespace

PeerRights FilterPeer(int peerMode, in_addr peer, const char* firstDecoder, const char* secondDecoder) {
  if (peerMode == kModeEverybody || ntohl(peer.s_addr) == kLoopbackPeer) return PeerRights::kFull;
  if (peerMode != kModeDecodersOnly && peerMode != kModeDecodersOrReadOnly) return PeerRights::kRefused;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer, text, sizeof(text));
  if (SameText(text, firstDecoder) || SameText(text, secondDecoder)) return PeerRights::kFull;
  return peerMode == kModeDecodersOrReadOnly ? PeerRights::kReadOnly : PeerRights::kRefused;
}
