/*
 * Finds the DeckLink cards picked by the settings and keeps a list of capture devices for them, in
 * a driver object that registers itself before main. Probe checks that the card library answers,
 * then calls UpdateDevices, which walks the cards unless the last walk is too recent, filters them
 * by position and input count, and appends those Listed does not know. A walk only adds devices;
 * the destructor releases them.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/CaptureRegistry.h"
#include "capture/decklink/BmDevice.h"
#include "capture/quorvel/QuorvelDriver.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "BMCA";
constexpr uint32_t kEnumerationPeriodMs = 5000;

CBmDrv* BuildAndRegister() {
  // The file source and Quorvel register first, whichever unit's initialiser runs first.
  QuorvelDriver();
  auto* driver = new CBmDrv;  // lives to the end of the program, as every driver
  RegisterCaptureDriver(driver);
  return driver;
}

[[maybe_unused]] CBmDrv* g_registeredBeforeMain = BmDriver();

struct CardRange {
  int first;
  int last;
};

// One range of the instance list: "*", "N" or "N-M"; false for an empty or non-numeric one.
bool ParseRange(const char* text, CardRange* range) {
  if (strcmp(text, "*") == 0) {
    *range = {0, INT_MAX};
    return true;
  }
  char* end = nullptr;
  const long first = strtol(text, &end, 10);
  if (end == text || first < 0 || first > INT_MAX) return false;
  long last = first;
  if (*end == '-' || *end == '+') {
    const char* second = end;
    // The sign stays in the text for strtol and labs drops it: in "2-5" the second call reads -5
    // and gives 5, so "2+5" means the same range.
    last = labs(strtol(second, &end, 10));
    if (end == second + 1) return false;
  }
  // Trailing characters make the piece invalid. A lone "3-" fails here too, as strtol then leaves
  // end at the sign.
  if (*end != '\0' || last > INT_MAX) return false;
  *range = {int(first), int(last)};
  return true;
}

// The ranges of the list in their order, the unusable ones left out.
std::vector<CardRange> ParseRanges(const char* list) {
  std::vector<CardRange> ranges;
  std::string copy(list);
  size_t start = 0;
  // The last piece moves start past the size, which ends the loop: "0,2-3" has size 5 and start
  // goes 0, 2, 6.
  while (start <= copy.size()) {
    size_t comma = copy.find(',', start);
    if (comma == std::string::npos) comma = copy.size();
    CardRange range{};
    if (ParseRange(copy.substr(start, comma - start).c_str(), &range)) ranges.push_back(range);
    start = comma + 1;
  }
  return ranges;
}

// Counts the connection bits set in the low 32 bits. SDI, HDMI and Component together are 11:
// three inputs, or two when digitalOnly cuts the mask to 3.
int CountInputs(int64_t connections, bool digitalOnly) {
  if (digitalOnly) {
    connections &= bmdVideoConnectionSDI | bmdVideoConnectionHDMI | bmdVideoConnectionOpticalSDI;
  }
  return __builtin_popcountll(uint64_t(connections) & 0xFFFFFFFFull);
}

}  // namespace

CBmDrv* BmDriver() {
  // The local static builds the driver once, on the first call, even when another unit calls
  // before this one's globals are initialised.
  static CBmDrv* driver = BuildAndRegister();
  return driver;
}

// Starts 6000 ms in the past, beyond the 5000 ms period, so the first UpdateDevices is not held
// back.
CBmDrv::CBmDrv() : lastEnumeration_(timeGetTime() - 6000) {}

CBmDrv::~CBmDrv() {
  for (uint64_t n = devices_.Count(); n > 0; --n) {
    CBmDev* device = devices_.RemoveHead();
    if (device) device->Release();
  }
}

void CBmDrv::ExpireEnumerationForTest() { lastEnumeration_ = timeGetTime() - 6000; }

// Returns 0 only when no iterator can be had; 1 does not mean that a card was found. The iterator
// serves just as this check, since UpdateDevices creates its own.
int CBmDrv::Probe(CProfSect*) {
  IDeckLinkIterator* iterator = CreateDeckLinkIteratorInstance();
  if (!iterator) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Driver: BM Capture requires the DeckLink drivers installed.");
    return 0;
  }
  if (IDeckLinkAPIInformation* info = CreateDeckLinkAPIInformationInstance()) {
    int64_t version = 0;
    if (info->GetInt(BMDDeckLinkAPIVersion, &version) != S_OK) {
      LogPrint(LOG_NOTICE, LogTimer(), kTag, "Driver: DeckLink No version Info");
    } else {
      LogPrint(LOG_INFO, LogTimer(), kTag, "DeckLinkAPI version: %d.%d.%d\n", int((version >> 24) & 0xFF),
               int((version >> 16) & 0xFF), int((version >> 8) & 0xFF));
    }
    info->Release();
  }
  UpdateDevices();
  iterator->Release();
  return 1;
}

// A card with a persistent ID is recognised by it alone, wherever it now stands in the walk. An ID
// of -1 means none, so position and model must both match.
bool CBmDrv::Listed(int64_t persistentId, int position, const char* model) {
  return devices_.FindIf([&](CBmDev* device) {
    if (device->PersistentId() != persistentId) return false;
    return persistentId != -1 ||
           (device->EnumerationPosition() == position && strcmp(device->GetDeviceDescription(), model) == 0);
  }) != nullptr;
}

void CBmDrv::UpdateDevices() {
  if (timeGetTime() - lastEnumeration_ < kEnumerationPeriodMs) return;
  IDeckLinkIterator* iterator = CreateDeckLinkIteratorInstance();
  // Returning here leaves lastEnumeration_ alone, so the next call tries again without waiting.
  if (!iterator) return;
  CProfSect* settings = CapSettings();
  const bool digitalOnly = settings->GetInt("bm_digital_only", 1) != 0;
  char instances[256];
  settings->GetString("bm_instance", instances, "*", sizeof(instances));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Search DeckLink instance(s) # %s", instances);
  const std::vector<CardRange> ranges = ParseRanges(instances);
  // Index of the range being matched. It only moves forward along with the cards, so the ranges
  // must ascend: with "2,0" card 0 has passed before its range comes up.
  size_t current = 0;
  if (!ranges.empty()) LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Seek range %i..%i", ranges[0].first, ranges[0].last);

  IDeckLink* card = nullptr;
  for (int i = 0; iterator->Next(&card) == S_OK && card; ++i) {
    const char* name = nullptr;
    char model[1024] = "";
    if (card->GetModelName(&name) == S_OK && name) {
      snprintf(model, sizeof(model), "%s", name);
      free(const_cast<char*>(name));
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Found card \"%s\" - %s", model, model);
    // With no usable range, current equals the size from the start: cards are logged but none is
    // selected.
    const bool selected = current < ranges.size() && ranges[current].first <= i && i <= ranges[current].last;
    IDeckLinkAttributes* attributes = nullptr;
    if (selected && card->QueryInterface(IID_IDeckLinkAttributes, reinterpret_cast<void**>(&attributes)) == S_OK &&
        attributes) {
      int64_t id = -1;
      int64_t connections = 0;
      if (attributes->GetInt(BMDDeckLinkPersistentID, &id) != S_OK) id = -1;
      if (attributes->GetInt(BMDDeckLinkVideoInputConnections, &connections) != S_OK) connections = 0;
      attributes->Release();
      const int count = CountInputs(connections, digitalOnly);
      LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Card ID#%08X%08X InpCount#%i", unsigned(uint64_t(id) >> 32),
               unsigned(uint64_t(id) & 0xFFFFFFFFu), count);
      if (count == 0) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: No %sinputs, skipped.", digitalOnly ? "digital " : "");
      } else if (!Listed(id, i, model)) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: New card, add to list");
        auto* device = new CBmDev;
        device->SetEnumerationPosition(i);
        const int ok = device->Setup(card, int(devices_.Count()), digitalOnly);
        if (ok && device->GetInputCount() > 0) {
          LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Initialized OK numInputs %i", device->GetInputCount());
          devices_.Append(device);
        } else {
          if (device->GetInputCount() > 0) {
            LogPrint(LOG_ERROR, LogTimer(), kTag, "Driver: Initialization error");
          } else {
            LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Output only device, skipped");
          }
          device->Release();
        }
      }
    }
    // Released before the range check, so that the break below cannot leave a card held.
    card->Release();
    card = nullptr;
    if (current < ranges.size() && i == ranges[current].last) {
      current += 1;
      if (current == ranges.size()) break;
      LogPrint(LOG_INFO, LogTimer(), kTag, "Driver: Seek range %i-%i", ranges[current].first, ranges[current].last);
    }
  }
  // Taken after the walk, so the period runs from its end, however long the card calls took.
  lastEnumeration_ = timeGetTime();
  iterator->Release();
}

const char* BmConnectionName(BMDVideoConnection connection) {
  switch (connection) {
    case bmdVideoConnectionSDI: return "SDI";
    case bmdVideoConnectionHDMI: return "HDMI";
    case bmdVideoConnectionOpticalSDI: return "Optical-SDI";
    case bmdVideoConnectionComponent: return "Component";
    case bmdVideoConnectionComposite: return "Composite";
    case bmdVideoConnectionSVideo: return "S-Video";
    default: return "unknown";
  }
}

const char* BmPixelFormatName(BMDPixelFormat format) {
  switch (format) {
    case bmdFormat8BitYUV: return "bmdFormat8BitYUV";
    case bmdFormat10BitYUV: return "bmdFormat10BitYUV";
    case bmdFormat8BitBGRA: return "bmdFormat8BitBGRA";
    case bmdFormat10BitRGBXLE: return "bmdFormat10BitRGBXLE";
    case bmdFormat12BitRGBLE: return "bmdFormat12BitRGBLE";
    default: return "bmd Format Other";
  }
}
