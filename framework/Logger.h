// The encoder's one logger: standard output, the log file and the memory ring that the control
// socket fetches.
#pragma once

#include <cstdint>

#include "framework/BufferTemplates.h"
#include "framework/system/SystemLogHook.h"  // the log levels


// Milliseconds since the first call (which returns 0). Also empties and disarms the ring when
// nobody fetched it for more than 5000 ms.
uint32_t LogTimer();

// One line to standard output and, dated, to the log file and the armed ring.
void LogPrint(int level, uint32_t ms, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Makes the path the log file (created 0666; appended or truncated); returns the descriptor
// or -1, which leaves no log file.
int LogOpenFile(const char* path, int append);
void LogCloseFile();

// Arms the ring and sends its pending text to a connected stream socket; returns the bytes
// sent and removed, or 0.
int LogSendRing(int socket);

// The ring's storage: complete dated lines, oldest first.
constexpr uint64_t kLogRingSize = 16384;
extern CLineBuffer<char, 1, kLogRingSize>& LogRing;

// Receives every line that LogPrint keeps (level 3 and above) with its formatted text; tests
// watch the log through it. Null removes the observer.
typedef void (*LogObserver)(int level, const char* tag, const char* text);
void LogSetObserver(LogObserver observer);

// Replaces the clock that LogTimer reads (tests) and starts a new time base with the ring
// disarmed and empty; null restores timeGetTime.
typedef uint32_t (*LogClockFunction)();
void LogSetClock(LogClockFunction clock);
