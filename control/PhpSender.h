// The control socket of the web front end: module "PhpLcd" with one thread, "PHP Sender", that
// listens on the TCP port "PHPENCODER" (default 1802) on every local address. It accepts, lets the
// peer filter decide whether the peer may talk and whether it may change anything (PeerFilter.h),
// reads one request of at most 2046 bytes that must arrive within 3 s in one piece, sends the
// answer the interpreter built (ControlRequestHandler.h), without terminator, and closes the
// connection. A silent, empty or too long request is closed unanswered.
//
// Up to 16 connections wait side by side for their requests, each with its own 3 s time-out, so a
// silent or slow client holds nobody else; a 17th closes the oldest one. The thread waits for all
// of them in one poll and runs each request as it arrives, so requests are still interpreted one
// at a time, on this thread only.
//
// Settings, read once at create: "PHPENCODER" (outside 1..65535 starts nothing), "RemoteModePHP"
// (peer mode, default 1; a set of it takes effect at the next connection), "EnableDebugPHP"
// (log every request and answer). The command-line options "nophp", "recv" and "test" disable the
// module.
//
// Stop: the stop flag is set, and the listening socket is shut down (never closed from outside)
// so that a waiting accept returns at once; the thread then closes what it owns and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "control/ControlAnswer.h"
#include "control/ControlServices.h"
#include "framework/Modules.h"
#include "framework/system/SystemTypes.h"

class CPHPSender : public Modules::CModule {
 public:
  // Registers in the registry's late list (the program's when null); services null: the
  // program's.
  explicit CPHPSender(Modules::ModuleRegistry* registry = nullptr, ControlServices* services = nullptr);
  // Stops the thread when it still runs.
  ~CPHPSender() override;

  const char* GetName() override { return "PhpLcd"; }
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  int ModuleStart() override;
  void ModuleStopEvent() override;
  void ModuleStopWait() override;

  static DWORD ThreadEntry(LPVOID parameter);
  int ThreadFunc();
  // (Re)creates the listening socket, retrying every delay ms (0: 1000) until it is open or the
  // module stops; true when a listening socket is open.
  bool PrepareSocket(DWORD delay);
  // Accepts one connection and filters the peer; the connected descriptor, or -1 with nothing to
  // serve. Sets *readOnly to 1 for a read-only peer and leaves it untouched otherwise.
  int Accept(uint8_t* readOnly);
  // One block of at most size - 2 bytes within 3 s, terminated: its length with the NUL, or 0.
  int ReceiveRequest(char* buffer, size_t size, int descriptor);
  // Interprets the request into the answer; 1 when the answer is to be sent.
  int HandleRequest(const char* text, int length, int descriptor, uint8_t readOnly);
  int AddAnswer(const char* name, const char* value) { return answer_.AddAnswer(name, value); }
  int AddResult(long number) { return answer_.AddResult(number); }

  int Port() const { return port_; }
  int PeerMode() const { return peerMode_.load(); }
  bool ThreadStarted() const { return thread_ != nullptr; }

 private:
  bool Stopping() const { return stop_.load() != 0; }
  // Waits the retry delay, or less when the module is asked to stop.
  void RetryPause(DWORD delay);
  // Creates, binds, listens and sets the accept time-out; -1 when the module stopped meanwhile.
  int OpenListeningSocket(DWORD delay);
  void SetListeningSocket(int descriptor);
  void CloseListeningSocket();
  // One connection waiting for its request.
  struct Connection {
    int descriptor;
    uint8_t readOnly;
    std::chrono::steady_clock::time_point deadline;
  };
  // Closes the connections whose time ran out, waits (at most half a second) for a request or a
  // new connection, and serves what came.
  void ServeReadyConnections();
  // Accepts a waiting connection; at the limit the oldest open one is closed first.
  void AcceptConnection();
  void ServeConnection(int descriptor, uint8_t readOnly);

  std::atomic<int> peerMode_{0};
  std::atomic<int> debug_{0};
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;  // written by CreateThreadD, cleared by the thread as it ends
  std::atomic<int> stop_{0};
  int port_ = 0;
  // The listening descriptor. The thread alone opens and closes it, under the mutex; the stopping
  // thread shuts it down under the same mutex, so it never reaches a reused number.
  std::mutex listenMutex_;
  int listenSocket_ = -1;
  HANDLE wakeEvent_ = nullptr;  // set at stop: ends a retry pause early
  ControlAnswer answer_;        // the current connection's, on the thread only
  // In the order they came (so by deadline); on the thread only, closed by it as it ends.
  std::vector<Connection> connections_;
  ControlServices* services_;
};

// The program's control socket module.
CPHPSender& ProgramPhpSender();
