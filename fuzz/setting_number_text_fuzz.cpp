// A settings value is whatever a hand edit or the web front end left in settings.xml. Its number
// reads, and the line that says a value was not used as written, hold for any text:
//   - an integer is the default unless the text reads as written (then it is the text's number,
//     within 32 bits, read in the base its prefix names), never any other number;
//   - a floating-point value is the default unless the text reads as written;
//   - the line is said for any bytes, and once: a second note of the same key and text says
//     nothing.
//
// Input: the value's bytes (cut at the first zero byte, as a stored text is).
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "common/MemoryProfile.h"
#include "framework/system/SystemLogHook.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"

namespace {

int g_lines = 0;
void CountLine(int, const char*, const char*) { ++g_lines; }

void CheckInt(const std::string& text) {
  const IntTextValue read = ReadIntText(text.c_str(), text.size(), -77);
  const bool used = read.reading == NumberReading::kAsWritten || read.reading == NumberReading::kHexadecimal ||
                    read.reading == NumberReading::kOctal;
  if (!used) {
    Check(read.value == -77);
    return;
  }
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text.c_str(), &end, 0);
  Check(*end == 0 && errno == 0 && number == read.value);
}

void CheckDouble(const std::string& text) {
  const DoubleTextValue read = ReadDoubleText(text.c_str(), text.size(), -7.5);
  if (read.reading != NumberReading::kAsWritten) Check(read.value == -7.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SystemSetLogSink(CountLine);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string value = text.substr(0, text.find('\0'));
  CheckInt(value);
  CheckDouble(value);
  MemoryProfile store;
  CProfSect view(&store);
  view.SetString("FuzzKey", value.c_str());
  view.GetInt("FuzzKey", 5);
  view.GetDouble("FuzzKey", 0.5);
  const int before = g_lines;
  NoteSettingNotUsed("FUZZ", "FuzzKey", value.c_str(), "is fuzzed", "nothing");
  const int said = g_lines - before;
  NoteSettingNotUsed("FUZZ", "FuzzKey", value.c_str(), "is fuzzed", "nothing");
  Check(said <= 1 && g_lines - before == said);
  return 0;
}
