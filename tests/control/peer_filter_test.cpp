#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControlTestSupport.h"
#include "control/PeerFilter.h"
#include "control/SettingsAccessors.h"
#include "framework/xml/Profile.h"

namespace {

in_addr Address(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address;
}

const char* Name(PeerRights rights) {
  switch (rights) {
    case PeerRights::kRefused:
      return "refused";
    case PeerRights::kReadOnly:
      return "read-only";
    case PeerRights::kFull:
      return "full";
  }
  return "?";
}

TEST(PeerFilter, ModesDecideForEveryPeerButTheExactLoopbackAddress) {
  const char* kDecoder = "127.0.0.3";
  const char* kSecond = "10.0.0.9";
  const struct {
    int mode;
    const char* peer;
    PeerRights rights;
  } cases[] = {
      {0, "127.0.0.1", PeerRights::kFull},     {0, "127.0.0.3", PeerRights::kRefused},
      {0, "127.0.0.2", PeerRights::kRefused},  {1, "127.0.0.1", PeerRights::kFull},
      {1, "127.0.0.3", PeerRights::kFull},     {1, "10.0.0.9", PeerRights::kFull},
      {1, "127.0.0.2", PeerRights::kRefused},  {2, "127.0.0.3", PeerRights::kFull},
      {2, "127.0.0.2", PeerRights::kReadOnly}, {2, "10.0.0.90", PeerRights::kReadOnly},
      {3, "127.0.0.2", PeerRights::kFull},     {3, "8.8.8.8", PeerRights::kFull},
      {4, "127.0.0.3", PeerRights::kRefused},  {-1, "127.0.0.3", PeerRights::kRefused},
      {-1, "127.0.0.1", PeerRights::kFull},    {0, "127.1.0.1", PeerRights::kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Name(FilterPeer(c.mode, Address(c.peer), kDecoder, kSecond)), Name(c.rights))
        << "mode " << c.mode << " peer " << c.peer;
  }
  // Decoder texts that are no addresses, or absent, match nobody.
  EXPECT_EQ(FilterPeer(1, Address("127.0.0.3"), "", nullptr), PeerRights::kRefused);
  EXPECT_EQ(FilterPeer(2, Address("127.0.0.3"), " 127.0.0.3", "127.0.0.03"), PeerRights::kReadOnly);
}

using DecoderAddressCopy = ControlTest;

// The peer filter runs on the control socket's thread: it reads the decoders into buffers of its
// own, leaving the shared slots to the main thread.
TEST_F(DecoderAddressCopy, FillsTheCallersBufferWithoutTouchingTheSharedSlots) {
  g_ProfSect.SetString("DecoderIP", "127.0.0.3");
  const char* slot = GetDecoderIP(0);
  g_ProfSect.SetString("DecoderIP", "127.0.0.4");
  char buffer[64];
  EXPECT_STREQ(GetDecoderIP(0, buffer, sizeof(buffer)), "127.0.0.4");
  EXPECT_STREQ(slot, "127.0.0.3");
  EXPECT_STREQ(GetDecoderIP(1, buffer, sizeof(buffer)), "127.0.0.4");  // no second decoder
  g_ProfSect.SetString("DecoderIP2", "127.0.0.5");
  EXPECT_STREQ(GetDecoderIP(1, buffer, sizeof(buffer)), "127.0.0.5");
  char small[4];
  EXPECT_STREQ(GetDecoderIP(1, small, sizeof(small)), "127");
  EXPECT_STREQ(GetDecoderIP(-3), "127.0.0.5");  // any index but 0 and above 1 is the second
  EXPECT_STREQ(slot, "127.0.0.3");
}

}  // namespace
