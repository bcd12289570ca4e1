// Texts that choose a capture source, device and input arrive from the control socket, and the
// processor list from the settings: any text gives a result and well-formed, terminated answers.
//
// Input: lines; the first byte of each line picks the operation, the rest is its text.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appliance/CpuDiscovery.h"
#include "capture/CaptureDevice.h"
#include "capture/CaptureDriver.h"
#include "capture/CaptureRegistry.h"
#include "capture/CaptureSources.h"
#include "common/MemoryProfile.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

class Device : public CCapDev {
 public:
  Device(const char* code, std::string name, std::vector<std::string> inputs)
      : code_(code), name_(std::move(name)), inputs_(std::move(inputs)) {}
  const char* GetDriverCode() override { return code_; }
  const char* GetDeviceName() override { return name_.c_str(); }
  int GetInputCount() override { return int(inputs_.size()); }
  const char* GetInputName(int input) override {
    return input >= 0 && input < int(inputs_.size()) ? inputs_[size_t(input)].c_str() : "";
  }

 private:
  // The pointer is stored without a copy, so the text must outlive the device; the drivers below
  // are given string literals.
  const char* code_;
  std::string name_;
  std::vector<std::string> inputs_;
};

class Driver : public CCapDrv {
 public:
  Driver(const char* code, std::vector<std::string> names) : code_(code) {
    for (std::string& name : names) devices_.push_back(std::make_unique<Device>(code, name, std::vector<std::string>{"SDI", "HDMI"}));
  }
  int Available() override { return 1; }
  const char* GetCode() override { return code_; }
  const char* GetName() override { return code_; }
  int Probe(CProfSect*) override { return devices_.empty() ? 0 : 1; }
  void UpdateDevices() override {}
  int GetDeviceCount() override { return int(devices_.size()); }
  CCapDev* GetDevice(int index) override {
    return index >= 0 && index < int(devices_.size()) ? devices_[size_t(index)].get() : nullptr;
  }

 private:
  const char* code_;
  // GetDevice hands out raw pointers while the driver keeps ownership of each device.
  std::vector<std::unique_ptr<Device>> devices_;
};

// Aborts unless the reported length is the true text length and leaves room for the terminator:
// with a 96-byte buffer, 95 is the longest length accepted. The range tests come first, so strlen
// runs only for a length that could fit.
void Check(char* buffer, size_t size, int length) {
  if (length < 0 || size_t(length) >= size || strlen(buffer) != size_t(length)) std::abort();
}

void Run(char operation, const std::string& text) {
  char buffer[96];
  const char* t = text.c_str();
  // The operation is a raw byte, so digit characters do not pick the case of their own value: '0'
  // is 48 and picks case 8, '2' is 50 and picks case 0. Remainder 9, and the negative remainders a
  // signed char can give, fall to default.
  switch (operation % 10) {
    case 0: SourceSetup(t, nullptr); break;
    // The second argument is the latter half of the same text: "abcd" gives "abcd" and "cd", and
    // an empty text gives two empty strings. Half the size never passes the terminator.
    case 1: SetInputName(t, t + text.size() / 2); break;
    case 2: Check(buffer, sizeof(buffer), GetInputList(buffer, sizeof(buffer), ",", t)); break;
    case 3: Check(buffer, sizeof(buffer), GetInputName(buffer, sizeof(buffer), t)); break;
    case 4: CapFindSource(nullptr, nullptr, t); break;
    case 5: CapSetStoredInput(t, nullptr, t); break;
    case 6: Check(buffer, sizeof(buffer), CapGetInputText(buffer, sizeof(buffer), t, nullptr)); break;
    case 7: CapSetStreamDevice(t, t, nullptr); break;
    case 8: Check(buffer, sizeof(buffer), CapCopyStreamSourceText(buffer, sizeof(buffer), nullptr)); break;
    default: ParseCpuUseList(t, int(text.size() % 70)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process. The store, section and drivers are static because their addresses are
  // handed out and must stay valid after the lambda returns.
  static bool ready = [] {
    // The registry logs every search; the lines would only slow the run down.
    if (!freopen("/dev/null", "w", stdout)) std::abort();
    static MemoryProfile store;
    static CProfSect section(&store);
    static Driver file("FSRC", {"test.yuv"});
    static Driver card("BM", {"DeckLink Duo (1)", "DeckLink Duo (2)"});
    RegisterCaptureDriver(&file);
    RegisterCaptureDriver(&card);
    CaptureSystemInit(&section);
    return true;
  }();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    // An empty line has no operation byte and is skipped. "2ab\n\n3" runs '2' with "ab", then '3'
    // with an empty text; the last line needs no newline.
    if (end > start) Run(input[start], input.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return 0;
}
