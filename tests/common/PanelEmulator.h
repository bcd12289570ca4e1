// The front panel on the master side of a pseudo-terminal, for tests of the panel link. It keeps
// the display RAM (FE 80|a sets the address, data bytes advance it, FE 01 clears, FE 02 homes),
// the glyph RAM (FE 40+k, then the row), the cursor mode (FE 0D) and every byte received, and
// answers each key request (FE 06) with FD and the scripted key byte unless it is silent. Tests
// wait for key polls, never for fixed times.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PanelEmulator {
 public:
  // Key bytes of the two panel generations.
  static constexpr uint8_t kNewRelease = 0xBF, kNewEsc = 0xB7, kNewEnter = 0xBB, kNewUp = 0xBE, kNewDown = 0xBD;
  static constexpr uint8_t kOldRelease = 0x4F, kOldEsc = 0x4E, kOldEnter = 0x4B, kOldUp = 0x4D, kOldDown = 0x47;

  PanelEmulator();
  ~PanelEmulator();
  PanelEmulator(const PanelEmulator&) = delete;
  PanelEmulator& operator=(const PanelEmulator&) = delete;

  // The slave's device name ("/dev/pts/N"); empty when no pseudo-terminal could be made.
  const std::string& SlaveName() const { return slaveName_; }

  // The key byte that every following poll answers (a held key until changed).
  void SetKey(uint8_t keyByte);
  // A silent panel answers no poll.
  void SetSilent(bool silent);
  // A slow panel answers each poll this long after it arrived.
  void SetAnswerDelay(std::chrono::milliseconds delay);
  // Unplugs the panel: the master side closes, so the program's writes to the port fail.
  void HangUp();

  // Answers the next polls with these key bytes, one each, then the set key again.
  void QueueKeys(const std::vector<uint8_t>& keyBytes);
  // Waits until every queued key was answered and one more poll arrived (a reader that acts on a
  // key before it polls again has then acted on the last one); false after 10 s.
  bool WaitQueuedKeysTaken();

  // Key polls answered or ignored so far.
  int Polls();
  // Waits until `count` more polls than `since` arrived; false after the limit.
  bool WaitPolls(int since, int count, std::chrono::seconds limit = std::chrono::seconds(10));
  // Holds the key over two polls, then releases it (release byte) over two more: the reader
  // has then acted on the key and finished what it drew.
  bool Press(uint8_t keyByte, uint8_t releaseByte = kNewRelease);

  // The 16 visible characters of display line 0 or 1.
  std::string Line(int line);
  // Waits until line `line` reads `text` (16 characters); false after 10 s.
  bool WaitLine(int line, const std::string& text);
  std::array<uint8_t, 64> GlyphRam();
  // The bytes without the key requests (FE 06) that a key reader sends between them.
  static std::vector<uint8_t> WithoutPolls(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Received();
  void ClearReceived();
  bool CursorShown();

 private:
  void Run();
  void Take(uint8_t byte);

  int master_ = -1;
  int slaveKeep_ = -1;  // keeps the slave side alive while the code under test reopens it
  std::string slaveName_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  uint8_t key_ = kNewRelease;
  std::vector<uint8_t> queued_;
  size_t queuedNext_ = 0;
  int pollsAfterQueue_ = 0;
  bool silent_ = false;
  std::chrono::milliseconds answerDelay_{0};
  int polls_ = 0;
  bool prefix_ = false;
  bool glyphMode_ = false;
  int address_ = 0;
  bool cursor_ = false;
  std::array<uint8_t, 128> display_{};
  std::array<uint8_t, 64> glyphs_{};
  std::vector<uint8_t> received_;
  std::thread thread_;
};
