// The network layer as the rest of the program calls it: the send layer and its thread, the
// metadata store, the network words, the link statistics and the plain IP transport with its
// interface routines.
#pragma once

#include <cstdint>

#include "transport/IpInterfaces.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"

// Bytes sealing adds to a payload while encryption is on, else 0. Stream encryption is not built
// yet: always 0.
uint16_t GetEncryptionTrailerSize();
