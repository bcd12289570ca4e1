// The portability layer logs through this hook so that it links nothing of the encoder's logger:
// the encoder's logger installs itself here, the plug-in installs its own sink.
#pragma once

#include <cstdarg>

// Log levels: 0 to 2 are dropped.
constexpr int LOG_INFO = 3;
constexpr int LOG_WARNING = 4;
constexpr int LOG_ERROR = 5;
constexpr int LOG_NOTICE = 6;

// Receives one finished line: level as the logger's, four-letter tag, text without line end.
typedef void (*SystemLogSink)(int level, const char* tag, const char* text);

// Installs the sink; null restores the default sink, which writes to standard error.
void SystemSetLogSink(SystemLogSink sink);
// The sink in use, so that a temporary sink can put the previous one back.
SystemLogSink SystemGetLogSink();

// Formats and hands a line to the current sink.
void SystemLog(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SystemLogV(int level, const char* tag, const char* format, va_list args);
