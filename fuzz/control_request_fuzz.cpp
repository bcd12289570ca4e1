// Requests arrive at the control socket from the network: any bytes give one "result=" answer, or
// none at all for the downloads and halt (which write to the connection or end the program
// themselves), never a crash, a hang or a read out of bounds, for a peer with full rights and a
// read-only one.
//
// Input: byte 0 holds the switches (bit 0 read-only peer, bit 1 debug log, bit 2 menu tree); the
// rest is the request as the server passes it on: at most 2046 bytes, terminated.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appliance/LcdMenuTree.h"
#include "common/MemoryProfile.h"
#include "control/ControlRequestHandler.h"
#include "control/IdleControlServices.h"
#include "framework/xml/Profile.h"

namespace {

constexpr size_t kLongestRequest = 2046;

const LcdMenuEntry kSubMenu[] = {
    {"Single", nullptr, 7301, nullptr},
    {"Address", kLcdValueEditorMarker, 7200, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
const LcdMenuEntry kMainMenu[] = {
    {"Network", kSubMenu, 100, nullptr},
    {"Presets", kSubMenu, 1510, nullptr},
    {"Speed", kLcdValueEditorMarker, 200, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void ValueText(int id, char* text, size_t size) { snprintf(text, size, "%d", id); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryProfile& store = []() -> MemoryProfile& {
    // The debug lines would only slow the run down.
    if (!freopen("/dev/null", "w", stdout)) std::abort();
    static MemoryProfile settings;
    g_ProfSect.Attach(&settings, "KV_HD_ENCODER", nullptr);
    SetLcdMenuCallbacks(nullptr, ValueText);
    return settings;
  }();
  static IdleControlServices services;
  static std::atomic<int> peerMode{1};
  // The connection downloads go to.
  static const int connection = [] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    return pair[0];
  }();
  if (size == 0) return 0;
  store.Clear();
  const uint8_t switches = data[0];
  SetLcdMenuTree((switches & 4) != 0 ? kMainMenu : nullptr);
  char request[kLongestRequest + 1];
  const size_t length = size - 1 < kLongestRequest ? size - 1 : kLongestRequest;
  memcpy(request, data + 1, length);
  request[length] = '\0';
  ControlAnswer answer;
  const ControlRequestContext context{services, peerMode, (switches & 2) != 0, connection};
  if (HandleControlRequest(request, (switches & 1) != 0, context, answer) != 1) {
    if (!answer.Empty()) std::abort();
    return 0;
  }
  if (answer.Text().compare(0, 7, "result=") != 0) std::abort();
  return 0;
}
