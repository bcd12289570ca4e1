// The guard of the Quorvel link's mappings against SIGBUS. Both sides map objects that another
// process can truncate (mode 0666), and a full tmpfs leaves holes that cannot be filled; touching
// such a page raises SIGBUS. A SIGBUS inside a registered range maps zero pages over the whole
// range and marks it broken, so the faulting access completes (reading zeros, writing nowhere)
// and the owner sees the mark afterwards, drops what it was doing and maps the objects again.
// Faults outside every range go to the handler that was installed before.
//
// Stands alone (standard and POSIX headers only), like QuorvelWire.h, for the plug-in.
#pragma once

#include <cstdint>

// Registers a range and returns its slot (-1 when all slots are taken: the range is then
// unguarded). The first call installs the handler.
int QuorGuardAdd(void* base, uint64_t size);
void QuorGuardRemove(int slot);
// A fault was caught in the slot's range since it was added.
bool QuorGuardBroken(int slot);
