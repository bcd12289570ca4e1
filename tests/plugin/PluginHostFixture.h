// The effect of the test program (the plug-in library linked in) under the test host, with the
// encoder's end of the link in the program's private /dev/shm, the transport client on the test
// clock and the pacing thread on a clock of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "PluginLinkSupport.h"
#include "PluginPacingSupport.h"
#include "plugin/QuorvelEffect.h"
#include "tools/ofxhost/OfxTestHost.h"

class PluginHostTest : public ::testing::Test {
 public:
  void SetUp() override;
  // Derived fixtures destroy their instances first.
  void TearDown() override;
  // The encoder's objects with slots picture slots and one sound block, the client accepted.
  void ConnectLink(int slots);

  // The standard the host follows; a derived fixture sets it before SetUp.
  ofxhost::HostVersion hostVersion = ofxhost::HostVersion::kCurrent;
  std::unique_ptr<ofxhost::Host> host;
  quorplug::QuorPluginFactory* factory = nullptr;
  PluginPacingClock pacing;
  PluginEncoderSide encoder;
};
