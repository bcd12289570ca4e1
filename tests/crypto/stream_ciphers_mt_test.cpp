/*
 * Runs a stream cipher module from two threads at once: one stores pass phrases 200 times and
 * reads the mode and status, the other keeps loading the settings and sends a packet through a
 * newly made stream object until the first has finished. Once the threads are joined, the stored
 * key must be the one derived from the last phrase.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

bool ReadConcurrentTestUnitIdentifier(char* text, size_t size) {
  snprintf(text, size, "%s", "concurrent-unit");
  return true;
}

// The control socket's thread stores pass phrases and reads the mode and status while the
// rebuild thread loads the settings and makes stream objects.
TEST(StreamCiphersConcurrency, PassPhrasesStoredWhileTheChainReloads) {
  MemoryProfile store;
  CProfSect settings(&store, "KV_HD_ENCODER");
  StreamCipherModule module(settings, ReadConcurrentTestUnitIdentifier);
  module.AdoptCipher(std::make_unique<CCryptCopy>(), 0);
  // Modes 1, 2 and 3 get ciphers constructed with 16, 24 and 32.
  for (int mode = 1; mode <= 3; ++mode) module.AdoptCipher(std::make_unique<CSoftCbcAES>(uint16_t(8 + 8 * mode)), mode);
  module.RegisterCipherFactory([](int mode) -> CBlockCipher* { return new CSoftCbcAES(uint16_t(8 + 8 * mode)); }, 1);
  settings.SetString("EncryptionMode", "1");

  std::atomic<bool> done{false};
  std::thread control([&] {
    for (int i = 0; i < 200; ++i) {
      // The last i is 199, an odd number, so the key check after the join expects the odd phrase.
      module.SetEncryptionPassphrase(i % 2 ? "odd phrase" : "even phrase", nullptr);
      EXPECT_LE(module.Mode(), 3);
      EXPECT_EQ(module.Status() & kEncryptionModeUnfilled, 0u);
    }
    done = true;
  });
  uint8_t packet[64] = {};
  while (!done) {
    module.LoadEncryptionSettings(nullptr);
    std::unique_ptr<CBlockCipher> stream(module.CreateStreamCipher());
    ASSERT_TRUE(stream);
    const uint32_t sealed = stream->SealInPlace(packet, 40);
    // Sealing and opening share one buffer, and the length must come back as the 40 bytes put in.
    EXPECT_EQ(stream->Open(packet, packet, sealed), 40);
  }
  control.join();
  uint8_t key[16];
  ASSERT_EQ(module.LoadStoredKey(0, key), 16u);
  uint8_t expected[16];
  DeriveKey(0, "odd phrase", expected);
  EXPECT_EQ(memcmp(key, expected, 16), 0);
}

}  // namespace
