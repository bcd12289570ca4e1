/*
 * Loads and describes the effect under the test host with the client on the test clock, then takes
 * the pacing environment back before the unload and resets the client's clock and the log after
 * it.
 */
#include "PluginHostFixture.h"

#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"

void PluginHostTest::SetUp() {
  if (!PluginPrivateShm()) GTEST_SKIP() << "no private /dev/shm";
  PluginTestClockSet(100000);
  quorplug::QuorvelConfigure(nullptr, nullptr, PluginTestClock);
  host = std::make_unique<ofxhost::Host>(OfxGetPlugin(0), hostVersion);
  ASSERT_EQ(host->Load(), kOfxStatOK);
  ASSERT_EQ(host->Describe(), kOfxStatOK);
  factory = quorplug::Factory();
  ASSERT_NE(factory, nullptr);
  factory->SetPacingEnvironment(&pacing);
}

void PluginHostTest::TearDown() {
  // SetUp leaves host null when it skips, with nothing to undo.
  if (!host) return;
  if (factory) factory->SetPacingEnvironment(nullptr);
  host->Unload();
  host.reset();
  quorplug::QuorvelConfigure(nullptr, nullptr, nullptr);
  quorplug::LogResetForTest(nullptr);
  encoder.Unlink();
}

void PluginHostTest::ConnectLink(int slots) {
  ASSERT_TRUE(encoder.Create(slots, 1));
  PluginTestClockAdvance(1000);
  // The first connect just leaves the request for AcceptWaiting to copy, so its result is ignored.
  quorplug::QuorvelConnect();
  ASSERT_TRUE(encoder.AcceptWaiting());
  ASSERT_TRUE(quorplug::QuorvelConnect());
}
