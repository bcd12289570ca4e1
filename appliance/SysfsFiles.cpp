/*
 * Joins a prefix and a suffix into one bounded path, hands it to the file layer in use and turns
 * the layer's byte counts into plain results. The layer is one atomic pointer shared by the whole
 * process; while it is null, calls reach a real layer built on first use. Numbers travel as text,
 * and the GPIO calls are built from the same text and number helpers, so a replaced layer sees
 * their traffic too.
 */
#include "appliance/SysfsFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

namespace {

constexpr size_t kPathBytes = 1024;
// The longest name formed here, "gpio2147483647/direction", takes 24 characters and its zero, well
// within this size.
constexpr size_t kPinPathBytes = 100;
// The longest 64-bit value, -9223372036854775808, takes 20 characters and its zero.
constexpr long kNumberBytes = 32;

class RealFileLayer : public SysfsFileLayer {
 public:
  long Write(const char* path, const void* bytes, size_t size) override {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t written;
    // An interrupted write that returns -1 has moved no byte, so repeating it cannot send the
    // value twice.
    do {
      written = write(fd, bytes, size);
    } while (written < 0 && errno == EINTR);
    close(fd);
    return written < 0 ? -1 : long(written);
  }

  long Read(const char* path, void* buffer, size_t size) override {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    // One read may return fewer bytes than asked, so reading goes on until the buffer is full or a
    // read gives 0.
    while (total < size) {
      const ssize_t got = read(fd, static_cast<char*>(buffer) + total, size - total);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        close(fd);
        return -1;
      }
      if (got == 0) break;
      total += size_t(got);
    }
    close(fd);
    return long(total);
  }

  bool Access(const char* path, int mode) override { return access(path, mode) == 0; }
};

// The real layer is never destroyed: threads still running at exit use it.

std::atomic<SysfsFileLayer*> g_layer{nullptr};

// prefix + suffix into the buffer; false when the path is empty or too long.
bool FormPath(char (&path)[kPathBytes], const char* prefix, const char* suffix) {
  // snprintf returns the full length even when it cuts the text: 1023 characters pass, while 1024
  // give a length equal to the buffer size and fail.
  const int length = snprintf(path, sizeof(path), "%s%s", prefix ? prefix : "", suffix ? suffix : "");
  return length > 0 && size_t(length) < sizeof(path);
}

// The GPIO prefix and the pin's file ("gpio%d/value").
std::string GpioPrefix() { return AppliancePath("sys/class/gpio/"); }

int WritePinFile(int pin, const char* file, const char* text) {
  char suffix[kPinPathBytes];
  snprintf(suffix, sizeof(suffix), "gpio%d/%s", pin, file);
  return SysfsWriteString(text, GpioPrefix().c_str(), suffix);
}

}  // namespace


SysfsFileLayer& SysfsFiles() {
  SysfsFileLayer* layer = g_layer.load();
  return layer ? *layer : SysfsRealFiles();
}

void SysfsSetFileLayer(SysfsFileLayer* layer) { g_layer.store(layer); }

SysfsFileLayer& SysfsRealFiles() {
  static SysfsFileLayer* layer = new RealFileLayer;
  return *layer;
}

int SysfsWriteString(const char* text, const char* prefix, const char* suffix) {
  if (!text) return -1;
  char path[kPathBytes];
  if (!FormPath(path, prefix, suffix)) return -1;
  // The added zero means that even an empty text sends one byte, so a count of 0 can be told from
  // success.
  return SysfsFiles().Write(path, text, strlen(text) + 1) > 0 ? 0 : -1;
}

int SysfsWriteInt(int64_t value, const char* prefix, const char* suffix) {
  char text[kNumberBytes];
  snprintf(text, sizeof(text), "%lli", static_cast<long long>(value));
  return SysfsWriteString(text, prefix, suffix);
}

long SysfsRead(char* buffer, long size, const char* prefix, const char* suffix) {
  if (!buffer || size < 1) return -1;
  char path[kPathBytes];
  if (!FormPath(path, prefix, suffix)) return -1;
  // Asking for one byte less keeps buffer[got] inside the buffer when the file fills it.
  const long got = SysfsFiles().Read(path, buffer, size_t(size - 1));
  if (got >= 0) buffer[got] = '\0';
  return got;
}

int SysfsReadInt64(int64_t* result, const char* prefix, const char* suffix) {
  if (!result) return -1;
  char text[kNumberBytes];
  if (SysfsRead(text, sizeof(text), prefix, suffix) <= 0) return -1;
  char* end = nullptr;
  errno = 0;
  // Text after the number, such as the newline that ends many kernel files, is accepted: the call
  // fails when not one character converts.
  const long long value = strtoll(text, &end, 0);
  *result = end == text ? 0 : int64_t(value);
  return end == text ? -1 : 0;
}

// The kernel creates the pin's gpioN directory on export, so this comes before setting a direction
// or a value.
int GpioExport(int pin) {
  if (pin < 0) return 0;
  return SysfsWriteInt(pin, GpioPrefix().c_str(), "export");
}

int GpioSetDirection(int pin, int output) {
  if (pin < 0) return 0;
  return WritePinFile(pin, "direction", output == 1 ? "out" : "in");
}

int GpioSetValue(int pin, int value) {
  if (pin < 0) return 0;
  return WritePinFile(pin, "value", value != 0 ? "1" : "0");
}

int GpioGetValue(int pin) {
  if (pin < 0) return 0;
  char suffix[kPinPathBytes];
  snprintf(suffix, sizeof(suffix), "gpio%d/value", pin);
  int64_t value = 0;
  if (SysfsReadInt64(&value, GpioPrefix().c_str(), suffix) != 0) return -1;
  return value != 0 ? 1 : 0;
}
