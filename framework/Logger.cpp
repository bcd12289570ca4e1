#include "framework/Logger.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/system/SystemApi.h"

// Never destroyed: threads may still log while the process exits.
CLineBuffer<char, 1, kLogRingSize>& LogRing = *new CLineBuffer<char, 1, kLogRingSize>;

namespace {

constexpr uint32_t kRingExpiryMs = 5000;
constexpr size_t kLineSize = 4096;  // at most 4095 characters per text and per dated line
// Marks the log start as taken; the start itself is the word's low 32 bits.
constexpr uint64_t kLogStarted = uint64_t(1) << 32;

std::atomic<LogClockFunction> g_clock{timeGetTime};
// The start and its mark travel in one word, so no caller can see the one without the other.
std::atomic<uint64_t> g_logStart{0};
uint64_t g_ringGeneration = 0;  // counts the emptyings of the ring; under the ring's mutex
std::atomic<int> g_logFile{-1};
std::atomic<int> g_ringArmed{0};
std::atomic<uint32_t> g_lastFetch{0};
std::atomic<LogObserver> g_observer{nullptr};

char MarkOf(int level) {
  switch (level) {
    case 4: return '!';
    case 5: return '*';
    case 6: return '>';
    default: return ' ';
  }
}

void EmptyRing() {
  std::lock_guard<std::recursive_mutex> lock(*LogRing.Mutex());
  LogRing.Reset();
  ++g_ringGeneration;
}

// The log start: the first caller's tick, the same for every caller until LogSetClock.
uint32_t LogStart(uint32_t tick) {
  uint64_t start = g_logStart.load();
  if (start == 0 && g_logStart.compare_exchange_strong(start, kLogStarted | tick)) return tick;
  return uint32_t(start);
}

// "%c[YYYY.MM.DD hh:mm:ss.mmm] TAG: text\r\n" with the milliseconds of the caller's stamp.
int FormatDatedLine(char (&line)[kLineSize], char mark, uint32_t ms, const char* tag, const char* text) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return slprintf(line, "%c[%d.%02d.%02d %02d:%02d:%02d.%03u] %s: %s\r\n", mark, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms % 1000,
                  tag, text);
}

void AppendToRing(const char* line, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(*LogRing.Mutex());
  if (length <= LogRing.Free()) LogRing.Put(line, length);  // a line that does not fit is left out
}

// The portability layer's lines come here once the logger is linked in.
void LogFromPortabilityLayer(int level, const char* tag, const char* text) {
  LogPrint(level, LogTimer(), tag, "%s", text);
}

const bool g_sinkInstalled = (SystemSetLogSink(LogFromPortabilityLayer), true);

}  // namespace

void LogSetObserver(LogObserver observer) { g_observer.store(observer); }

void LogSetClock(LogClockFunction clock) {
  // A new time base: the log start is taken again and the ring starts disarmed and empty.
  g_clock.store(clock ? clock : timeGetTime);
  g_logStart.store(0);
  g_ringArmed.store(0);
  g_lastFetch.store(0);
  EmptyRing();
}

uint32_t LogTimer() {
  const uint32_t tick = g_clock.load()();
  const uint32_t now = tick - LogStart(tick);
  if (g_ringArmed.load() && now - g_lastFetch.load() > kRingExpiryMs) {
    g_ringArmed.store(0);
    EmptyRing();
  }
  return now;
}

void LogPrint(int level, uint32_t ms, const char* tag, const char* format, ...) {
  if (level <= 2) return;
  (void)g_sinkInstalled;
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  int length = vslprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length < 0) return;
  if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  if (!tag) tag = "LOG-";
  const char mark = MarkOf(level);
  if (const LogObserver observer = g_observer.load()) observer(level, tag, text);

  const int file = g_logFile.load();
  const bool armed = g_ringArmed.load() != 0;
  if (armed || file >= 0) {
    char line[kLineSize];
    const int lineLength = FormatDatedLine(line, mark, ms, tag, text);
    if (lineLength > 0 && armed) AppendToRing(line, size_t(lineLength));
    if (lineLength > 0 && file >= 0) (void)!write(file, line, size_t(lineLength));
  }
  printf("%c%03u.%03u: %s: %s%s\n", mark, ms / 1000, ms % 1000, tag, text, "");
}

int LogOpenFile(const char* path, int append) {
  LogCloseFile();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int file = path ? open(path, flags, 0666) : -1;
  g_logFile.store(file);
  SystemEmergencyCallRegister(LogCloseFile);
  return file;
}

void LogCloseFile() {
  const int file = g_logFile.exchange(-1);
  if (file >= 0) close(file);
}

int LogSendRing(int socket) {
  const uint32_t now = LogTimer();
  g_lastFetch.store(now);
  g_ringArmed.store(1);
  // A copy is sent: the expiry may empty the ring while a send blocks, and new lines would then
  // overwrite the bytes still to go.
  char pending[kLogRingSize];
  uint64_t count = 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(*LogRing.Mutex());
    count = LogRing.Count();
    if (count == 0) return 0;
    memcpy(pending, LogRing.AddressAt(0), count);
    generation = g_ringGeneration;
  }
  const ssize_t sent = send(socket, pending, count, MSG_NOSIGNAL);
  if (sent <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(*LogRing.Mutex());
  // After an emptying the ring holds only lines that were not sent.
  if (generation != g_ringGeneration || LogRing.Count() < uint64_t(sent)) return 0;
  LogRing.Skip(uint64_t(sent));
  return int(sent);
}
