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

// Stream encryption and forward error correction as the chain rebuild calls them. Neither is
// built yet: encryption stays off and error correction keeps its layout (FecLayout.h) all 0.

// Bytes sealing adds to a payload while encryption is on, else 0: always 0.
uint16_t GetEncryptionTrailerSize();
// Reads "%sEncryptionMode" with the key prefix (null for none) and keys the ciphers: nothing yet.
void LoadEncryptionSettings(const char* prefix);
// The encryption mode in force, 0 none: always 0.
int GetEncryptionMode();
// "none", "AES128", "AES192", "AES256", "GOST15"; "UNDEF" for any other mode.
const char* EncryptionModeName(uint16_t mode);
// Reads the error-correction settings into the layout: keeps it off.
void LoadFecSettings();
