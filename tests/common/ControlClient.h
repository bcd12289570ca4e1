// A TCP client of the control socket, in the test program's private network (the encoder's too
// with EncoderProcess::ShareTestNetwork): one request per connection, from a chosen loopback
// address, the answer read until the server closes the connection.
#pragma once

#include <chrono>
#include <string>

struct ControlReply {
  bool connected = false;
  std::string answer;                        // everything received before the close
  std::chrono::milliseconds closedAfter{0};  // from the end of sending to the close
  bool closed = false;                       // the server closed (or reset) it before the limit
};

// Sends the bytes (all of them, NULs included) from the local address and reads until the peer
// closes or the limit passes.
ControlReply AskControl(int port, const std::string& request, const char* from = "127.0.0.1",
                        std::chrono::seconds limit = std::chrono::seconds(15));
// Sends the request and resets the connection at once, so the answer finds the client gone.
bool SendAndReset(int port, const std::string& request);
// The value of a "result=..." answer, or the whole answer in angle brackets when it is no result.
std::string ControlResult(int port, const std::string& request, const char* from = "127.0.0.1",
                          std::chrono::seconds limit = std::chrono::seconds(15));

// A TCP port that nothing in this network listens on now.
int FreeTcpPort();
// A socket that listens on the port (all addresses), or -1.
int HoldTcpPort(int port);
