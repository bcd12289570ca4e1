#include <gtest/gtest.h>

#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

namespace {

TEST(ProfSect, WithoutAStoreReadsGiveDefaultsAndWritesDoNothing) {
  CProfSect view;
  char text[8] = "stale";
  EXPECT_EQ(view.GetString("Key", text, "a long default", sizeof(text)), text);
  EXPECT_STREQ(text, "a long ");
  EXPECT_EQ(view.GetInt("Key", 7), 7);
  EXPECT_DOUBLE_EQ(view.GetDouble("Key", 2.5), 2.5);
  view.SetInt("Key", 1);
  EXPECT_EQ(view.GetInt("Key", 7), 7);
  EXPECT_FALSE(view.HasProfile());
}

TEST(ProfSect, PrefixGoesBeforeEveryKey) {
  MemoryProfile store;
  CProfSect stream(&store, "KV_HD_ENCODER", "S2_");
  stream.SetInt("udp_port", 1771);
  stream.SetString("DecoderIP", "127.0.0.2");
  EXPECT_EQ(store.Values().at("KV_HD_ENCODER\\S2_udp_port"), "1771");
  EXPECT_EQ(stream.GetInt("udp_port", 0), 1771);
  char text[32];
  EXPECT_STREQ(stream.GetString("DecoderIP", text, "", sizeof(text)), "127.0.0.2");
  stream.SetString("DecoderIP", nullptr);
  EXPECT_STREQ(stream.GetString("DecoderIP", text, "none", sizeof(text)), "none");
}

TEST(ProfSect, EmptyPrefixAndMissingSectionFallBack) {
  MemoryProfile store;
  CProfSect view(&store, nullptr, "");
  EXPECT_STREQ(view.Section(), "KV_HD_ENCODER");
  EXPECT_EQ(view.Prefix(), nullptr);
  view.SetInt("Negative", -5);
  EXPECT_EQ(store.Values().at("KV_HD_ENCODER\\Negative"), "-5");
  view.Attach(nullptr, nullptr, nullptr);
  EXPECT_EQ(view.GetInt("Negative", 3), 3);
}

}  // namespace
