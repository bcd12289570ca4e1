// The colour-management unit that a grading suite expects beside an encoder reading tunnelled
// Dolby Vision metadata ("CaptureDolbyRaw" 2): two TCP servers, each a CCMUSender with its own
// thread "CMU Sender", on every local address, and the probe datagram to the grading host that
// the metadata names.
//
// Port 1205 logs each message it receives and closes the connection. Port 81 answers a message
// beginning "GET /api/GetProfileInfo" with the bytes of the file "GetProfileInfo" (in the
// working directory, else in /var/lib/velmor/) up to its first zero byte, without any protocol
// header, and closes; without the file it never answers. A message is one receive of at most
// 2047 bytes within 1 s; longer or empty ones are dropped. Received text is logged with its
// non-printable bytes escaped. An answer is cut when the client takes nothing for 1 s, so one that does
// not read cannot hold the thread. A port that cannot be opened is retried every 2 s.
//
// Stop: the stop flag is set and the listening socket is shut down (never closed from outside);
// the thread closes what it owns and ends within a few milliseconds, also while it serves a
// connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/system/SystemTypes.h"

constexpr int kCmuMessagePort = 1205;
constexpr int kCmuProfilePort = 81;
constexpr size_t kDolbyProbeBytes = 272;

class CCMUSender {
 public:
  // Builds the server of the port (port 81 first loads its answer) and starts its thread; null
  // when the thread cannot be created.
  static std::unique_ptr<CCMUSender> Start(int port);
  // Stops the thread and waits for it.
  virtual ~CCMUSender();

  CCMUSender(const CCMUSender&) = delete;
  CCMUSender& operator=(const CCMUSender&) = delete;

  // A server of the port without thread or listening socket, whose port 81 answer is the bytes
  // up to their first zero, as the file's would be: it serves the connections handed to
  // ServeConnection (tests and fuzzing take the request handling through it).
  static std::unique_ptr<CCMUSender> ForConnections(int port, const char* answer, size_t length);

  static DWORD ThreadEntry(LPVOID parameter);
  void ThreadFunc();
  // Serves one accepted connection: takes its one message (a single receive within 1 s), logs it
  // and answers a profile request on port 81. The caller closes the connection.
  void ServeConnection(int connection) { Serve(connection); }

  int Port() const { return port_; }

 private:
  explicit CCMUSender(int port);
  void LoadAnswer();
  void SetAnswer(const char* bytes, size_t length);
  bool Stopping() const { return stop_.load(); }
  // Opens the listening socket after waiting w ms, retrying every 2 s; false when stopped first.
  bool OpenListeningSocket(DWORD wait);
  void CloseListeningSocket();
  int ListeningSocket();
  void Serve(int connection);
  void SendAnswer(int connection);

  const int port_;
  std::vector<char> answer_;  // port 81 only: the answer text, without its zero
  bool logAnswer_ = false;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE wake_ = nullptr;  // set at stop: ends the retry waits
  std::atomic<bool> stop_{false};
  std::mutex listenMutex_;
  int listenSocket_ = -1;  // under listenMutex_; closed only by the thread
};

// Starts (mode 2) or removes (any other mode) both servers for the chain's Dolby mode when start
// is set; then, either way, clears the Dolby record but its host texts and reads "DolbyPrint".
// 0.
int DolbySetup(int start);
// Removes both servers (program exit).
void DolbyServersStop();

// The probe datagram of the unit: magic, 200000, "KelvarinDolbyID", both server ports and
// "KelvarinDolbyName" cut to 255 characters.
void DolbyBuildProbe(uint8_t out[kDolbyProbeBytes]);
// Sends the probe to the host (dotted IPv4) and port (decimal, 1 to 65535) from a fresh UDP
// socket; 0, or -1 with the reason logged when the destination is not valid or no socket could
// be made.
int DolbySendProbe(const char* host, const char* port);
