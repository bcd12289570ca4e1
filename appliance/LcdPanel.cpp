#include "appliance/LcdPanel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "appliance/ApplianceRoot.h"
#include "appliance/LcdActions.h"
#include "appliance/LcdMenu.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "LCDC";
constexpr uint8_t kPrefix = 0xFE;
constexpr uint8_t kKeyReportLead = 0xFD;
constexpr size_t kStatusSize = 1024;
constexpr size_t kShowSize = 512;
constexpr size_t kPortNameSize = 11;
constexpr size_t kPathFileLimit = 300;
// A panel answers a key request within a few milliseconds; one that has not answered within a
// second counts as silent ("no key"). The wait is long because a late answer read as "no key"
// would release a held key, and the next answer would press it a second time; on a busy machine
// the panel side may lag by more than a tenth of a second. The wait is watched in slices so that
// closing the panel ends it at once.
constexpr int kKeyReplyMs = 1000;
constexpr int kKeyReplySliceMs = 20;
// How long closing waits for the key reader before it calls it frozen.
constexpr DWORD kReaderStopWaitMs = 100 + 2 * kKeyReplySliceMs;

constexpr uint8_t kGlyphs[8][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x1F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x1F, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1F}, {0x1F, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1F},
    {0x1F, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1F}, {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
    {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
};

// The link's state. The locks are never destroyed: a thread that posts a status text while the
// program exits finds them whole.
struct PanelLink {
  std::recursive_mutex portMutex;  // every use of the port descriptor
  std::mutex statusMutex;          // the four status buffers only; never held while the port is used
  std::atomic<int> fd{-1};
  char portName[kPortNameSize] = {};
  std::atomic<int> newPanel{1};
  std::atomic<bool> started{false};
  std::atomic<bool> readerRun{false};
  std::atomic<bool> closing{false};  // set while the panel closes: key requests stop waiting
  std::atomic<bool> idle{true};
  HANDLE reader = nullptr;  // the main thread's only
  char pending[2][kStatusSize] = {};
  char shown[2][kStatusSize] = {};
};

PanelLink& Link() {
  static PanelLink& link = *new PanelLink;
  return link;
}

// Writes a block under the port lock; false when no port is open or the write failed.
bool WriteBlock(const uint8_t* bytes, size_t count) {
  PanelLink& link = Link();
  std::lock_guard<std::recursive_mutex> lock(link.portMutex);
  const int fd = link.fd.load();
  if (fd < 0) return false;
  size_t done = 0;
  while (done < count) {
    const ssize_t written = write(fd, bytes + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Closes the port; the caller holds the port lock.
void ClosePortLocked(PanelLink& link) {
  const int fd = link.fd.exchange(-1);
  if (fd >= 0) close(fd);
  link.portName[0] = '\0';
}

void FormatPadded(char* text, const char* format, va_list args) {
  vslprintf(text, kShowSize, format, args);
  size_t length = strlen(text);
  while (length <= static_cast<size_t>(kLcdColumns)) text[length++] = ' ';
  text[length] = '\0';
}

void ShowLine(int line, const char* format, va_list args) {
  char text[kShowSize];
  FormatPadded(text, format, args);
  LcdWriteLine(text, line);
}

void PostLine(int line, const char* format, va_list args) {
  char text[kShowSize];
  FormatPadded(text, format, args);
  PanelLink& link = Link();
  if (!link.started.load()) return;
  std::lock_guard<std::mutex> lock(link.statusMutex);
  strlcpy(link.pending[line], text, kStatusSize);
}

// Takes pending line `line` when it is new; true with the text in `text`.
bool TakeStatusLine(PanelLink& link, int line, char* text) {
  std::lock_guard<std::mutex> lock(link.statusMutex);
  if (link.pending[line][0] == '\0' || strcmp(link.pending[line], link.shown[line]) == 0) return false;
  strlcpy(link.shown[line], link.pending[line], kStatusSize);
  strlcpy(text, link.pending[line], kStatusSize);
  link.pending[line][0] = '\0';
  return true;
}

// Awaits and reads the two bytes of a key report: the count read (0 when the panel is silent).
int ReadKeyReport(int fd, uint8_t* report) {
  int got = 0;
  const DWORD start = timeGetTime();
  while (got < 2) {
    const int left = kKeyReplyMs - static_cast<int>(timeGetTime() - start);
    if (left <= 0 || Link().closing.load()) break;
    pollfd request = {fd, POLLIN, 0};
    const int ready = poll(&request, 1, std::min(left, kKeyReplySliceMs));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0 || (request.revents & POLLIN) == 0) break;
    const ssize_t count = read(fd, report + got, 2 - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    got += static_cast<int>(count);
  }
  return got;
}

}  // namespace

uint8_t LcdGlyphRow(int glyph, int row) { return kGlyphs[glyph & 7][row & 7]; }

int LcdDecodeKeyReport(const uint8_t* bytes, size_t count, int newPanel) {
  if (!bytes || count < 2 || bytes[0] != kKeyReportLead) return kLcdKeyNone;
  const uint8_t key = bytes[1];
  if ((key >> 4) != (newPanel ? 0xB : 0x4)) return kLcdKeyNone;
  switch (key) {
    case 0xB7: case 0x4E: return kLcdKeyEsc;
    case 0xBB: case 0x4B: return kLcdKeyEnter;
    case 0xBE: case 0x4D: return kLcdKeyUp;
    case 0xBD: case 0x47: return kLcdKeyDown;
    default: return kLcdKeyNone;
  }
}

void LcdDevicePathFromFile(const char* contents, size_t count, const char* fallbackPath, char* output,
                           size_t size) {
  if (!output || size == 0) return;
  if (!contents || count < 3) {
    strlcpy(output, fallbackPath ? fallbackPath : "", size);
    return;
  }
  auto isTrim = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
  size_t begin = 0;
  size_t end = count;
  while (begin < end && isTrim(contents[begin])) ++begin;
  while (end > begin && isTrim(contents[end - 1])) --end;
  const size_t length = std::min(end - begin, size - 1);
  memcpy(output, contents + begin, length);
  output[length] = '\0';
}

bool LcdPortIsOpen() { return Link().fd.load() >= 0; }
bool LcdIsIdle() { return Link().idle.load(); }
void LcdSetIdle(bool idle) { Link().idle.store(idle); }
bool LcdKeyReaderShouldRun() { return Link().readerRun.load(); }

void LcdCommand(uint8_t instruction) {
  const uint8_t block[2] = {kPrefix, instruction};
  WriteBlock(block, sizeof(block));
}

void LcdWriteCharacter(char character) {
  const uint8_t byte = static_cast<uint8_t>(character);
  WriteBlock(&byte, 1);
}

void LcdWriteLine(const char* text, int line) {
  LcdCommand(0x02);
  LcdCommand(static_cast<uint8_t>((line + 2) * 64));
  const size_t length = std::min(strlen(text ? text : ""), static_cast<size_t>(kLcdColumns));
  for (size_t i = 0; i < length; ++i) LcdWriteCharacter(text[i]);
}

void LcdShowLine1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowLine(0, format, args);
  va_end(args);
}

void LcdShowLine2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowLine(1, format, args);
  va_end(args);
}

void LcdPrintLine1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PostLine(0, format, args);
  va_end(args);
}

void LcdPrintLine2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PostLine(1, format, args);
  va_end(args);
}

int LcdShowStatusLines() {
  PanelLink& link = Link();
  if (!link.started.load()) return 0;
  if (!link.idle.load()) {
    std::lock_guard<std::mutex> lock(link.statusMutex);
    link.shown[0][0] = '\0';
    link.shown[1][0] = '\0';
    return 0;
  }
  char text[kStatusSize];
  int wrote = 0;
  if (TakeStatusLine(link, 0, text)) {
    LcdShowLine1("%s", text);
    wrote = 1;
  }
  if (TakeStatusLine(link, 1, text)) {
    LcdShowLine2("%s", text);
    wrote = 1;
  }
  return wrote;
}

void LcdLoadGlyphs() {
  for (int k = 0; k < 64; ++k) {
    const uint8_t block[3] = {kPrefix, static_cast<uint8_t>(0x40 + k), kGlyphs[k / 8][k % 8]};
    if (!WriteBlock(block, sizeof(block))) return;
  }
}

int LcdOpenPort(const char* fallbackPath) {
  PanelLink& link = Link();
  std::lock_guard<std::recursive_mutex> lock(link.portMutex);
  ClosePortLocked(link);
  const std::string pathFile = AppliancePath(kLcdPortPathFile);
  const int file = open(pathFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    const int error = errno;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "serial port for LCD err %i - %s", error, strerror(error));
    return 1;
  }
  char contents[kPathFileLimit + 1] = {};
  ssize_t count = read(file, contents, kPathFileLimit);
  close(file);
  if (count < 0) count = 0;
  char device[kPathFileLimit + 1];
  LcdDevicePathFromFile(contents, static_cast<size_t>(count), fallbackPath, device, sizeof(device));
  LogPrint(LOG_INFO, LogTimer(), kTag, "LCD: open: \"%s\"", device);
  const int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "serial port for LCD open err %i - %s", error, strerror(error));
    return 1;
  }
  termios settings;
  if (tcgetattr(fd, &settings) != 0) {
    const int error = errno;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "serial port for LCD ioctl err %i - %s", error, strerror(error));
    close(fd);
    return 1;
  }
  settings.c_iflag &= ~(BRKINT | ISTRIP | INLCR | ICRNL | IUCLC | IXON);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ISIG | ICANON | ECHO);
  settings.c_cc[VMIN] = 2;
  settings.c_cc[VTIME] = 1;
  if (cfsetispeed(&settings, B2400) != 0 || cfsetospeed(&settings, B2400) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int error = errno;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "serial port for LCD speed err %i - %s", error, strerror(error));
    close(fd);
    return 1;
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // a port without modem lines (a pseudo-terminal) refuses this
  strlcpy(link.portName, device, kPortNameSize);
  link.fd.store(fd);
  LogPrint(LOG_INFO, LogTimer(), kTag, "COM for LCD opened");
  return 0;
}

int LcdPollKey() {
  PanelLink& link = Link();
  std::lock_guard<std::recursive_mutex> lock(link.portMutex);
  const int fd = link.fd.load();
  if (fd < 0) return kLcdKeyNone;
  tcflush(fd, TCIFLUSH);
  const uint8_t request[2] = {kPrefix, 0x06};
  if (!WriteBlock(request, sizeof(request))) return kLcdKeyRequestFailed;
  uint8_t report[2] = {};
  const int got = ReadKeyReport(fd, report);
  if (got == 0) {
    Sleep(10);
    return kLcdKeyNone;
  }
  return LcdDecodeKeyReport(report, static_cast<size_t>(got), link.newPanel.load());
}

int InitLCD() {
  PanelLink& link = Link();
  LogPrint(LOG_INFO, LogTimer(), kTag, "<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  const int generation = g_ProfSect.GetInt("NEWLCD", 1);
  link.newPanel.store(generation);
  if (generation != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", generation);
  }
  {
    std::lock_guard<std::mutex> lock(link.statusMutex);
    for (int line = 0; line < 2; ++line) {
      link.pending[line][0] = '\0';
      link.shown[line][0] = '\0';
    }
  }
  link.idle.store(true);
  link.closing.store(false);
  link.started.store(true);
  if (g_ProfSect.GetInt("USELCD", 1) == 0) return 1;
  if (LcdOpenPort("\\\\.\\COM2") == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "LCD port #2 selected.");
  } else {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Warning: Cannot open port LCD port #2.");
    if (LcdOpenPort("\\\\.\\COM1") != 0) return 1;
    LogPrint(LOG_INFO, LogTimer(), kTag, "LCD port #1 selected.");
  }
  LcdCommand(0x28);
  LcdCommand(0x28);
  LcdCommand(0x01);
  LcdLoadGlyphs();
  link.readerRun.store(true);
  link.reader = CreateThreadD(nullptr, 0, LcdReadKeyThread, nullptr, 0, nullptr, "LCD ReadKey");
  LogPrint(LOG_INFO, LogTimer(), kTag, "LCD interface has been initialized");
  return 1;
}

int CloseLCD1() {
  PanelLink& link = Link();
  LogPrint(LOG_INFO, LogTimer(), kTag, "call %s", "CloseLCD1");
  link.started.store(false);
  link.readerRun.store(false);
  link.closing.store(true);
  if (link.reader) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "wait READ KEY");
    // A key request stops waiting for the panel within a slice once closing is set, so the
    // reader ends soon after the flag is cleared unless a menu action holds it.
    if (WaitForSingleObject(link.reader, kReaderStopWaitMs) == WAIT_TIMEOUT) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "ACHTUNG LCDReadKey freezed try to close handler");
      WaitForSingleObject(link.reader, INFINITE);
    }
    CloseHandle(link.reader);
    link.reader = nullptr;
    LogPrint(LOG_INFO, LogTimer(), kTag, "exit READ KEY");
  }
  if (LcdPortIsOpen()) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "close LCD HW");
    LcdShowLine1("    SHUTDOWN");
    LcdShowLine2("    ........");
    {
      std::lock_guard<std::recursive_mutex> lock(link.portMutex);
      ClosePortLocked(link);
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "freed LCD HW");
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "exit %s", "CloseLCD1");
  return 1;
}

namespace {
void PanelAction(int actionId) { Encoder_LCD_PerfomAction(actionId); }
void PanelValueText(int actionId, char* text, size_t size) { LcdValueText(actionId, text, size); }
}  // namespace

// The panel's actions and value texts go in as the menu's callbacks.
int EncInitLCD() {
  SetLcdMenuCallbacks(PanelAction, PanelValueText);
  return InitLCD();
}

int EncCloseLCD(int, int) {
  LogPrint(LOG_INFO, LogTimer(), "LCDE", "%s start", "EncCloseLCD");
  CloseLCD1();
  LogPrint(LOG_INFO, LogTimer(), "LCDE", "%s end", "EncCloseLCD");
  return 1;
}
