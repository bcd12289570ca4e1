#include "common/PanelEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr auto kPanelWaitLimit = std::chrono::seconds(10);

}  // namespace

PanelEmulator::PanelEmulator() {
  display_.fill(' ');
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  char name[128];
  if (ptsname_r(master_, name, sizeof(name)) != 0) return;
  slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeep_ < 0) return;
  termios raw;
  if (tcgetattr(slaveKeep_, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(slaveKeep_, TCSANOW, &raw);
  }
  slaveName_ = name;
  thread_ = std::thread([this] { Run(); });
}

PanelEmulator::~PanelEmulator() {
  HangUp();
  if (slaveKeep_ >= 0) close(slaveKeep_);
}

void PanelEmulator::HangUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PanelEmulator::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    pollfd request = {master_, POLLIN, 0};
    if (poll(&request, 1, 10) <= 0 || (request.revents & POLLIN) == 0) continue;
    uint8_t bytes[256];
    const ssize_t count = read(master_, bytes, sizeof(bytes));
    if (count <= 0) continue;
    for (ssize_t i = 0; i < count; ++i) Take(bytes[i]);
  }
}

void PanelEmulator::Take(uint8_t byte) {
  bool answer = false;
  uint8_t reply[2] = {0xFD, 0};
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(byte);
    if (!prefix_ && byte == 0xFE) {
      prefix_ = true;
    } else if (prefix_) {
      prefix_ = false;
      if (byte == 0x01) {
        display_.fill(' ');
        address_ = 0;
        glyphMode_ = false;
      } else if (byte == 0x02) {
        address_ = 0;
        glyphMode_ = false;
      } else if (byte == 0x06) {
        ++polls_;
        answer = !silent_;
        delay = answerDelay_;
        reply[1] = key_;
        if (queuedNext_ < queued_.size()) {
          reply[1] = queued_[queuedNext_++];
        } else {
          ++pollsAfterQueue_;
        }
      } else if (byte == 0x0D) {
        cursor_ = true;
      } else if (byte & 0x80) {
        address_ = byte & 0x7F;
        glyphMode_ = false;
      } else if (byte & 0x40) {
        address_ = byte & 0x3F;
        glyphMode_ = true;
      }
    } else if (glyphMode_) {
      glyphs_[address_] = byte;
      address_ = (address_ + 1) & 0x3F;
    } else {
      display_[address_] = byte;
      address_ = (address_ + 1) & 0x7F;
    }
  }
  if (answer) {
    std::this_thread::sleep_for(delay);
    (void)!write(master_, reply, sizeof(reply));
  }
  changed_.notify_all();
}

void PanelEmulator::SetKey(uint8_t keyByte) {
  std::lock_guard<std::mutex> lock(mutex_);
  key_ = keyByte;
}

void PanelEmulator::QueueKeys(const std::vector<uint8_t>& keyBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(queuedNext_));
  queuedNext_ = 0;
  queued_.insert(queued_.end(), keyBytes.begin(), keyBytes.end());
  pollsAfterQueue_ = 0;
}

bool PanelEmulator::WaitQueuedKeysTaken() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPanelWaitLimit,
                           [&] { return queuedNext_ == queued_.size() && pollsAfterQueue_ > 0; });
}

void PanelEmulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void PanelEmulator::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerDelay_ = delay;
}

int PanelEmulator::Polls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

bool PanelEmulator::WaitPolls(int since, int count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return polls_ >= since + count; });
}

bool PanelEmulator::Press(uint8_t keyByte, uint8_t releaseByte) {
  SetKey(keyByte);
  if (!WaitPolls(Polls(), 2)) return false;
  SetKey(releaseByte);
  return WaitPolls(Polls(), 2);
}

std::string PanelEmulator::Line(int line) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t start = line == 0 ? 0 : 0x40;
  return std::string(display_.begin() + start, display_.begin() + start + 16);
}

bool PanelEmulator::WaitLine(int line, const std::string& text) {
  const auto giveUp = std::chrono::steady_clock::now() + kPanelWaitLimit;
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t start = line == 0 ? 0 : 0x40;
  return changed_.wait_until(lock, giveUp, [&] {
    return std::string(display_.begin() + start, display_.begin() + start + 16) == text;
  });
}

std::array<uint8_t, 64> PanelEmulator::GlyphRam() {
  std::lock_guard<std::mutex> lock(mutex_);
  return glyphs_;
}

std::vector<uint8_t> PanelEmulator::WithoutPolls(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0xFE && i + 1 < bytes.size() && bytes[i + 1] == 0x06) {
      ++i;
      continue;
    }
    out.push_back(bytes[i]);
  }
  return out;
}

std::vector<uint8_t> PanelEmulator::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void PanelEmulator::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool PanelEmulator::CursorShown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}
