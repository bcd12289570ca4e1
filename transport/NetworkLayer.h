// The network layer as the rest of the program calls it: the send layer and its thread, the
// metadata store, the network words, the link statistics, the plain IP transport with its
// interface routines and stream encryption.
#pragma once

#include <cstdint>

#include "transport/IpInterfaces.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"
#include "transport/crypto/StreamCiphers.h"

// Forward error correction as the chain rebuild calls it. It is not built yet: error correction
// keeps its layout (FecLayout.h) all 0.

// Reads the error-correction settings into the layout: keeps it off.
void LoadFecSettings();
