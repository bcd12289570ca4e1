#include "appliance/LcdEditors.h"

#include <cstdio>

#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"

namespace {

constexpr const char* kTag = "LCDC";
constexpr uint8_t kLine2Address = 0xC0;
constexpr uint8_t kBlinkOn = 0x0D;
constexpr int kOctetDigits = 3;

// Whether an editor may take the keys now; logs why not.
bool EditorMayStart(const char* editor) {
  if (!LcdOnKeyReaderThread()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "%s: not on the panel's key reader, cancelled", editor);
    return false;
  }
  if (!LcdPortIsOpen() || !LcdKeyReaderShouldRun()) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s: the panel is closed, cancelled", editor);
    return false;
  }
  return true;
}

// What NextEditorKey gives when the panel closed or is stopping.
constexpr int kStop = -1000;
// The next key for an editor: a poll, then the pause between polls.
int NextEditorKey() {
  if (!LcdPortIsOpen() || !LcdKeyReaderShouldRun()) return kStop;
  const int key = LcdPollKey();
  Sleep(kLcdEditorPollMs);
  return key;
}

// Writes the digit under the cursor after a step and places the cursor on it again.
void ShowSteppedDigit(int column, int32_t value, int32_t weight) {
  const int digit = static_cast<int>((value / weight) % 10);
  LcdCommand(static_cast<uint8_t>(kLine2Address + column));
  LcdWriteCharacter(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
  LcdSetCursor(column);
}

// The digit loop of both editors: `digits` digits of value shown from firstColumn of line 2, the
// cursor starting at position p. 1 or -1 when the cursor leaves to the right or left (the value
// updated), 0 when the panel closes or stops (unchanged).
int EditDigitRun(int32_t* value, int firstColumn, int digits, int p, int32_t minimum, int32_t maximum) {
  int32_t v = *value;
  LcdSetCursor(firstColumn + p);
  for (;;) {
    const int key = NextEditorKey();
    switch (key) {
      case kStop:
        return 0;
      case kLcdKeyNone:
        continue;
      case kLcdKeyEsc:
        if (--p < 0) {
          *value = v;
          return -1;
        }
        break;
      case kLcdKeyEnter:
        if (++p >= digits) {
          *value = v;
          return 1;
        }
        break;
      case kLcdKeyUp:
      case kLcdKeyDown: {
        int32_t weight = 1;
        for (int k = p + 1; k < digits; ++k) weight *= 10;
        v = LcdStepDigit(v, weight, key == kLcdKeyUp, minimum, maximum);
        ShowSteppedDigit(firstColumn + p, v, weight);
        continue;
      }
      default:
        break;
    }
    LcdSetCursor(firstColumn + p);
  }
}

}  // namespace

int LcdDecimalDigits(int32_t value) {
  int digits = 1;
  for (int64_t limit = 10; value >= limit; limit *= 10) ++digits;
  return digits;
}

int32_t LcdStepDigit(int32_t value, int32_t weight, bool up, int32_t minimum, int32_t maximum) {
  if (weight <= 0) return value;
  const int64_t base = value;
  const int64_t original = ((base / weight) % 10 + 10) % 10;
  int64_t digit = original;
  for (int step = 0; step < 10; ++step) {
    digit = up ? (digit + 1) % 10 : (digit + 9) % 10;
    const int64_t candidate = base + (digit - original) * weight;
    if (candidate >= minimum && candidate <= maximum) return static_cast<int32_t>(candidate);
  }
  return value;
}

void LcdSetCursor(int column) {
  LcdCommand(static_cast<uint8_t>(kLine2Address + column));
  LcdCommand(kBlinkOn);
}

int LcdEditIpOctet(int32_t octets[4], int n, int e) {
  return EditDigitRun(&octets[n], 4 * n, kOctetDigits, e, 0, 255);
}

int LcdEditIpAddress(uint32_t* address, const char* title) {
  if (!address || !EditorMayStart("IP editor")) return 0;
  int32_t octets[4];
  for (int n = 0; n < 4; ++n) octets[n] = static_cast<int32_t>((*address >> (24 - 8 * n)) & 0xFF);
  LcdShowLine1("%s", title ? title : "ENTER IP ADDR:");
  LcdShowLine2("%03d.%03d.%03d.%03d", octets[0], octets[1], octets[2], octets[3]);
  int n = 0;
  int e = 0;
  for (;;) {
    const int result = LcdEditIpOctet(octets, n, e);
    if (result == 0) return 0;
    if (result < 0) {
      if (n == 0) return 0;
      --n;
      e = kOctetDigits - 1;
      continue;
    }
    if (++n > 3) break;
    e = 0;
  }
  uint32_t edited = 0;
  for (int k = 0; k < 4; ++k) edited = (edited << 8) | static_cast<uint32_t>(octets[k] & 0xFF);
  *address = edited;
  return 1;
}

int LcdEditDigits(int32_t* value, int32_t minimum, int32_t maximum, int digits, int p) {
  return EditDigitRun(value, 0, digits, p, minimum, maximum);
}

int LcdEditNumber(int32_t* value, const char* title, int32_t minimum, int32_t maximum, int startAtLastDigit) {
  if (!value || !EditorMayStart("number editor")) return 0;
  const int digits = LcdDecimalDigits(maximum);
  LcdShowLine1("%s", title ? title : "ENTER NUMBER:");
  LcdShowLine2("%0*d", digits, *value);
  int32_t copy = *value;
  if (LcdEditDigits(&copy, minimum, maximum, digits, startAtLastDigit ? digits - 1 : 0) != 1) return 0;
  *value = copy;
  return 1;
}
