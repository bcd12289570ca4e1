#include "transport/NetworkLayer.h"

#include "transport/FecLayout.h"

uint16_t GetEncryptionTrailerSize() { return 0; }

void LoadEncryptionSettings(const char* /*prefix*/) {}

int GetEncryptionMode() { return 0; }

const char* EncryptionModeName(uint16_t mode) {
  static const char* const kNames[] = {"none", "AES128", "AES192", "AES256", "GOST15"};
  return mode < sizeof(kNames) / sizeof(kNames[0]) ? kNames[mode] : "UNDEF";
}

void LoadFecSettings() {
  g_FecLayout.kind.store(0);
  g_FecLayout.dataPackets.store(0);
  g_FecLayout.repairPackets.store(0);
  g_FecLayout.groupSize.store(0);
  g_FecLayout.interleaveDepth.store(0);
}
