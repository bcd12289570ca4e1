// AntiJamming: eight flows per interface, each from its own source port, and the oldest flow
// replaced every 30 to 60 seconds so that the source ports keep changing.
#pragma once

#include <cstdint>

constexpr int kZarpJammingFlows = 8;  // per interface, named with the suffixes "_A" to "_H"
constexpr int kZarpJammingFirstPort = 8888;
constexpr int kZarpJammingLastPort = 32000;

// The next source port of the process-wide rotation 8888..32000.
int ZarpNextJammingPort();

// Whether the oldest flow, `ageMs` old, goes now, `sinceKillMs` after the last kill: once older
// than 60 s at any time, once older than 30 s at most every 3 s.
bool ZarpKillDue(uint32_t ageMs, uint32_t sinceKillMs);

// The slot of the oldest flow (largest now − creation time, unsigned; on equal ages the later
// slot), or −1 when no slot is present.
int ZarpOldestFlow(const bool* present, const uint32_t* creationMs, int slots, uint32_t nowMs);
