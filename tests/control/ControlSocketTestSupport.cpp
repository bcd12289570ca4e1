/*
 * Passes request texts straight to HandleControlRequest, with no socket between, and gives the
 * answer back as text to compare. The menu tree and callbacks live outside the fixture, so they
 * are cleared before and after each test.
 */
#include "ControlSocketTestSupport.h"

#include "appliance/LcdMenuTree.h"
#include "control/ControlRequestHandler.h"

void ControlSocketTest::SetUp() {
  ControlTest::SetUp();
  SetLcdMenuTree(nullptr);
  SetLcdMenuCallbacks(nullptr, nullptr);
  SetLcdPresetMode(0);
}

void ControlSocketTest::TearDown() {
  SetLcdMenuTree(nullptr);
  SetLcdMenuCallbacks(nullptr, nullptr);
  ControlTest::TearDown();
}

std::string ControlSocketTest::Ask(const std::string& request, bool readOnly, int descriptor) {
  ControlAnswer answer;
  const ControlRequestContext context{services_, peerMode_, debug_, descriptor};
  if (!HandleControlRequest(request.c_str(), readOnly, context, answer)) return "<none>";
  return answer.Text();
}

std::string ControlSocketTest::Result(const std::string& request, bool readOnly) {
  const std::string answer = Ask(request, readOnly);
  const std::string prefix = "result=";
  // An answer of another form comes back whole inside a marker, so a failed comparison shows it;
  // "result=5" gives "5".
  return answer.compare(0, prefix.size(), prefix) == 0 ? answer.substr(prefix.size())
                                                       : "<not a result: " + answer + ">";
}
