#include "transport/FecLayout.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"

FecLayout g_FecLayout;

namespace {

constexpr const char* kTag = "FEC ";

struct FecMode {
  int kind;
  int data;
  int repair;
};

// Modes 0 to 30; 31 reads its sizes from the settings.
constexpr FecMode kFecModes[] = {
    {kFecKindOff, 0, 0},      {kFecKindXor, 99, 1},     {kFecKindXor, 49, 1},     {kFecKindXor, 39, 1},
    {kFecKindXor, 19, 1},     {kFecKindXor, 9, 1},      {kFecKindXor, 7, 1},      {kFecKindXor, 5, 1},
    {kFecKindXor, 4, 1},      {kFecKindXor, 3, 1},      {kFecKindXor, 2, 1},      {kFecKindXor, 1, 1},
    {kFecKindErasure, 64, 2}, {kFecKindErasure, 32, 2}, {kFecKindErasure, 24, 2}, {kFecKindErasure, 16, 2},
    {kFecKindErasure, 8, 2},  {kFecKindErasure, 6, 2},  {kFecKindErasure, 4, 2},  {kFecKindErasure, 64, 5},
    {kFecKindErasure, 48, 5}, {kFecKindErasure, 32, 5}, {kFecKindErasure, 8, 5},  {kFecKindErasure, 6, 5},
    {kFecKindErasure, 64, 10}, {kFecKindErasure, 48, 10}, {kFecKindErasure, 32, 10}, {kFecKindErasure, 16, 10},
    {kFecKindErasure, 64, 32}, {kFecKindErasure, 48, 32}, {kFecKindErasure, 64, 48},
};
constexpr unsigned kSettingsMode = 31;
constexpr unsigned kNonStandardFloor = 1000000;
// Groups above this many packets overrun the 256 slots; counts above 255 the one-byte fields.
constexpr int kMaxGroup = 256;
constexpr int kMaxCount = 255;

// The metadata packet tells the decoder the interleave depth in one byte.
constexpr long long kMaxInterleaveDepth = 255;

// "ShuffleMaxIndex": a whole number of groups, 0 (none) to 255. Read as text, so that a value
// beyond the integers is not taken for what it wraps to; a depth outside the range is clamped and
// anything else refused (no interleaving), each said.
int ReadInterleaveDepth() {
  char text[32] = "";
  const size_t length = g_ProfSect.ReadString("ShuffleMaxIndex", text, "0", sizeof(text));
  const char* start = text;
  while (isspace(static_cast<unsigned char>(*start))) ++start;
  if (*start == 0) return 0;  // an empty value reads as no depth, as an integer key does
  const char* digits = start + (*start == '-' || *start == '+' ? 1 : 0);
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(start, &end, 10);
  while (isspace(static_cast<unsigned char>(*end))) ++end;
  const bool number = length < sizeof(text) && isdigit(static_cast<unsigned char>(*digits)) && *end == 0;
  if (!number) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ShuffleMaxIndex \"%s%s\" is not a whole number of groups: no interleaving",
             text, length < sizeof(text) ? "" : "...");
    return 0;
  }
  if (value < 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "ShuffleMaxIndex %s is below 0: no interleaving", start);
    return 0;
  }
  if (value > kMaxInterleaveDepth || errno == ERANGE) {
    LogPrint(LOG_WARNING, LogTimer(), kTag,
             "ShuffleMaxIndex %s is above %lld, the most the decoder can be told: interleave depth %lld", start,
             kMaxInterleaveDepth, kMaxInterleaveDepth);
    return int(kMaxInterleaveDepth);
  }
  return int(value);
}

void LogSizeError(int value, int data, int repair) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR: FEC size is limited to 256 packets: v=%d (data packets=%d) (fec packets=%d)",
           value, data, repair);
}

// A stored "FEC" that names no mode: the stream runs without error correction, said once.
void NoteNoMode() {
  NoteStoredSettingNotUsed(g_ProfSect, kTag, "FEC",
                           "is not an error-correction mode (0 to 31, or 1DDDRRR: DDD data and RRR repair packets, 2 or "
                           "more each and 256 at most together)",
                           "0 (off)");
}

}  // namespace

void LoadFecSettings() {
  const int value = g_ProfSect.GetInt("FEC", 0);
  const unsigned mode = unsigned(value);
  FecMode chosen{kFecKindOff, 0, 0};
  if (mode < kSettingsMode) {
    chosen = kFecModes[mode];
  } else if (mode == kSettingsMode) {
    const int repair = g_ProfSect.GetInt("FEC_Packets", 128);
    const int data = g_ProfSect.GetInt("FEC_Distance", 64);
    // 0 data packets would never close a group; more than 255 of either, or a group above 256,
    // overruns the count fields and the slots.
    if (data >= 1 && data <= kMaxCount && repair >= 1 && repair <= kMaxCount && data + repair <= kMaxGroup) {
      chosen = {kFecKindErasure, data, repair};
    } else {
      LogSizeError(value, data, repair);
    }
  } else {
    const int data = int((mode / 1000) % 1000);
    const int repair = int(mode % 1000);
    if (mode > kNonStandardFloor && data > 1 && repair > 1 && data + repair <= kMaxGroup) {
      LogPrint(LOG_WARNING, LogTimer(), kTag,
               "NON-standard FEC was detected v=%d (data packets=%d) (fec packets=%d) overhead=%d%%", value, data,
               repair, 100 * repair / (repair + data));
      chosen = {kFecKindErasure, data, repair};
    } else {
      LogSizeError(value, data, repair);
      NoteNoMode();
    }
  }
  const bool on = chosen.kind != kFecKindOff;
  const int depth = on ? ReadInterleaveDepth() : 0;
  g_FecLayout.kind.store(chosen.kind);
  g_FecLayout.dataPackets.store(chosen.data);
  g_FecLayout.repairPackets.store(chosen.repair);
  g_FecLayout.groupSize.store(on ? chosen.data + chosen.repair : 0);
  g_FecLayout.interleaveDepth.store(depth);
  LogPrint(LOG_INFO, LogTimer(), kTag, "FEC settings: FEC_P_Enable=%d,FEC_Packets=%d,FEC_Distance=%d,ShuffleMaxIndex=%d",
           chosen.kind, chosen.repair, chosen.data, depth);
}
