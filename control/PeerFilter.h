// Who may talk to the control socket, by the peer's IPv4 address and the peer mode
// ("RemoteModePHP"): 127.0.0.1 (exactly, not the whole 127/8 net) always has full rights; mode 3
// gives everybody full rights; modes 1 and 2 give full rights to the two decoder addresses and
// refuse (1) or serve read-only (2) everybody else; any other mode serves 127.0.0.1 alone.
#pragma once

#include <netinet/in.h>

enum class PeerRights { kRefused, kReadOnly, kFull };

// The decoder addresses are dotted texts, compared with the peer's dotted text.
PeerRights FilterPeer(int peerMode, in_addr peer, const char* firstDecoder, const char* secondDecoder);
