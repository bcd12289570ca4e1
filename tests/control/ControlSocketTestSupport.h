// Shared set-up of the control-socket interpreter tests: settings in memory, fake services, no
// menu tree and the panel's stub callbacks; Ask sends one request and gives the whole answer.
#pragma once

#include <atomic>
#include <string>

#include "ControlTestSupport.h"
#include "FakeControlServices.h"

class ControlSocketTest : public ControlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The answer text ("result=..."), or "<none>" when nothing is to be sent.
  // Downloads write to the descriptor (none: -1).
  std::string Ask(const std::string& request, bool readOnly = false, int descriptor = -1);
  // The value of a one-pair answer.
  std::string Result(const std::string& request, bool readOnly = false);

  FakeControlServices services_;
  std::atomic<int> peerMode_{1};
  bool debug_ = false;
};
