// The network layer as the rest of the program calls it: the send layer and its thread, the
// metadata store, the error correction, the network words, the link statistics, the plain IP transport with its
// interface routines and stream encryption.
#pragma once

#include <cstdint>

#include "transport/FecGroup.h"
#include "transport/FecLayout.h"
#include "transport/FecRestore.h"
#include "transport/IpInterfaces.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"
#include "transport/crypto/StreamCiphers.h"
