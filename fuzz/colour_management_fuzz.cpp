// The colour-management servers take requests from anyone who connects to ports 1205 and 81.
// Each input is one connection: its bytes arrive as the client sent them, then the client stops
// sending. Whatever they are, the server reads one message, answers only a profile request on
// port 81 (with the whole answer file up to its first zero, nothing else), never more, and
// returns; nothing is read outside the message.
//
// Input: byte 0 picks the port (bit 0: 81, else 1205) and whether an answer file exists (bit 1);
// byte 1 is the answer's length, taken from the input's end; the rest is what the client sends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "capture/metadata/ColourManagement.h"

namespace {

constexpr char kProfileRequest[] = "GET /api/GetProfileInfo";
constexpr size_t kLongestMessage = 2047;

void SendAll(int descriptor, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(descriptor, data, size, MSG_NOSIGNAL);
    if (sent <= 0) std::abort();  // the socket buffer holds any input of the fuzzer's length
    data += sent;
    size -= size_t(sent);
  }
}

std::string ReceiveAll(int descriptor) {
  std::string received;
  char block[4096];
  ssize_t got;
  while ((got = recv(descriptor, block, sizeof(block), MSG_DONTWAIT)) > 0) received.append(block, size_t(got));
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The servers log every message; the lines would only slow the run down.
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  if (!quiet || size < 2) return 0;
  const bool profilePort = (data[0] & 1) != 0;
  const bool haveAnswer = (data[0] & 2) != 0;
  const size_t answerLength = std::min<size_t>(data[1], size - 2);
  const uint8_t* answer = data + size - answerLength;
  const uint8_t* message = data + 2;
  const size_t messageLength = size - 2 - answerLength;

  std::unique_ptr<CCMUSender> server =
      CCMUSender::ForConnections(profilePort ? kCmuProfilePort : kCmuMessagePort,
                                 reinterpret_cast<const char*>(answer), haveAnswer ? answerLength : 0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  SendAll(pair[0], message, messageLength);
  shutdown(pair[0], SHUT_WR);
  server->ServeConnection(pair[1]);
  close(pair[1]);
  const std::string received = ReceiveAll(pair[0]);
  close(pair[0]);

  // The one answer there is: the answer text to a profile request of one receive.
  const std::string text(reinterpret_cast<const char*>(answer), strnlen(reinterpret_cast<const char*>(answer),
                                                                        haveAnswer ? answerLength : 0));
  const size_t requestLength = sizeof(kProfileRequest) - 1;
  const bool request = messageLength <= kLongestMessage && messageLength >= requestLength &&
                       memcmp(message, kProfileRequest, requestLength) == 0;
  Check(received == (profilePort && request ? text : std::string()));
  return 0;
}
