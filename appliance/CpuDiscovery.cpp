/*
 * Counts the machine's CPUs by probing numbered directories and turns settings text into a 32-bit
 * CPU mask. The text is copied so that commas can be overwritten, and each piece goes to AddPiece,
 * which ORs its range into the mask. Nothing is kept between calls.
 */
#include "appliance/CpuDiscovery.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr size_t kUseListBytes = 256;

bool DirectoryExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int ClampToInt(long value) {
  // Both bounds are symmetric: stopping at -INT_MAX instead of INT_MIN keeps a later abs() of the
  // result defined.
  if (value > INT_MAX) return INT_MAX;
  if (value < -INT_MAX) return -INT_MAX;
  return int(value);
}

uint32_t RangeBits(int first, int last) {
  uint32_t bits = 0;
  // The kCpuMaskBits bound also keeps the shift below 32, where it would become undefined; 2..4
  // gives 0x1C.
  for (int cpu = first < 0 ? 0 : first; cpu <= last && cpu < kCpuMaskBits; ++cpu) bits |= 1u << cpu;
  return bits;
}

// One piece of the list: adds its range to the mask; false when the piece holds no number.
bool AddPiece(const char* piece, int cpuCount, uint32_t* mask) {
  int first = 0;
  int last = cpuCount - 1;
  if (piece[0] != '*') {
    char* end = nullptr;
    first = ClampToInt(strtol(piece, &end, 10));
    if (end == piece) return false;
    char* secondEnd = nullptr;
    // strtol takes the dash for a sign: "2-5" gives first 2 and second -5, which abs turns into
    // last 5.
    const int second = ClampToInt(strtol(end, &secondEnd, 10));
    last = secondEnd != end ? abs(second) : first;
    if (last >= cpuCount) last = cpuCount - 1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Add range %i..%i", first, last);
  *mask |= RangeBits(first, last);
  return true;
}

}  // namespace

int CountCpuDirectories(const char* root) {
  int count = 0;
  char path[4096];
  for (;; ++count) {
    snprintf(path, sizeof(path), "%scpu%u", root, unsigned(count));
    if (!DirectoryExists(path)) return count;
  }
}

uint32_t FullCpuMask(int cpuCount) { return cpuCount <= 0 ? 0 : RangeBits(0, cpuCount - 1); }

uint32_t ParseCpuUseList(const char* text, int cpuCount) {
  char list[kUseListBytes];
  snprintf(list, sizeof(list), "%s", text ? text : "");
  uint32_t mask = 0;
  char* rest = list;
  while (rest) {
    char* piece = rest;
    char* comma = strchr(rest, ',');
    if (comma) *comma = '\0';
    rest = comma ? comma + 1 : nullptr;
    if (piece[0] == '\0' || !AddPiece(piece, cpuCount, &mask)) break;
  }
  return mask;
}
