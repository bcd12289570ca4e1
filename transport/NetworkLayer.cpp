/*
 * Zeroes the five shared error-correction layout words, each with its own store.
 */
#include "transport/NetworkLayer.h"

#include "transport/FecLayout.h"

void LoadFecSettings() {
  g_FecLayout.kind.store(0);
  g_FecLayout.dataPackets.store(0);
  g_FecLayout.repairPackets.store(0);
  g_FecLayout.groupSize.store(0);
  g_FecLayout.interleaveDepth.store(0);
}
