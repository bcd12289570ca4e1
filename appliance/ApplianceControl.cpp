/*
 * Keeps the panel's two lines as text in memory. The print calls format into a shared buffer under
 * a mutex and LcdStatusLine copies a line out under the same mutex, so a reader never gets a
 * half-written one. The menu, init and close calls do nothing.
 */
#include "appliance/ApplianceControl.h"

#include <cstdarg>
#include <mutex>

#include "framework/system/SystemStrings.h"

namespace {

constexpr size_t kPanelLine = 17;  // 16 characters and the terminator

std::mutex g_panelMutex;
char g_panelLines[2][kPanelLine];

// Formats a status line, blank-padded to the panel's 16 characters.
void SetPanelLine(int line, const char* format, va_list args) {
  char text[kPanelLine];
  vslprintf(text, sizeof(text), format, args);
  std::lock_guard<std::mutex> lock(g_panelMutex);
  // "OK" is stored with 14 blanks after it; text beyond 16 characters is cut.
  snprintf(g_panelLines[line], kPanelLine, "%-16s", text);
}

}  // namespace

void LcdMenuSetup() {}
void EncInitLCD() {}
void EncCloseLCD(int, int) {}

void LcdPrintLine1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetPanelLine(0, format, args);
  va_end(args);
}

void LcdPrintLine2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetPanelLine(1, format, args);
  va_end(args);
}

std::string LcdStatusLine(int line) {
  std::lock_guard<std::mutex> lock(g_panelMutex);
  // Callers count lines from 1, the array from 0.
  return line == 1 || line == 2 ? g_panelLines[line - 1] : "";
}
