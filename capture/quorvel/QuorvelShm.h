// The encoder's shared-memory objects of the Quorvel link: creating or opening them for
// everybody (mode 0666), sizing, mapping, removing, and the guard that keeps a truncated or
// unbacked object from killing the encoder: every mapping is registered with the guard
// (QuorvelGuard.h).
#pragma once

#include <cstdint>
#include <string>

#include "capture/quorvel/QuorvelGuard.h"
#include "capture/quorvel/QuorvelWire.h"

// One mapped object. The descriptor is closed once the object is mapped.
struct QuorObject {
  std::string name;  // empty when nothing is set up
  quor::Region region;
  int guard = -1;    // guard slot of the mapping
};

// How setting up an object went.
enum QuorObjectResult {
  kQuorObjectOk = 0,
  kQuorObjectOpenFailed,
  kQuorObjectResizeFailed,
  kQuorObjectMapFailed,
};

// Creates or opens the object for reading and writing by everybody, sizes it to the rounded size
// of size and maps it (logging each step under "QUOR"). An object that the encoder's user does not
// own is removed and created anew. On failure nothing stays mapped and the object is removed when
// it could not be sized.
int QuorObjectSetUp(QuorObject* object, const char* name, uint64_t size);
// Unmaps the object and forgets its name; with remove, removes it too (logging a failure).
void QuorObjectClose(QuorObject* object, bool remove);
// Removes an object by name (result ignored).
void QuorObjectRemove(const char* name);
