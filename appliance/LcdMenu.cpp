/*
 * Turns key presses on a two-line panel into moves through nested menu tables and draws the
 * current position. One thread polls for keys, wakes an idle panel or applies the key to the
 * navigation, and redraws at intervals so that shown values stay current. The tables carry texts,
 * links and numeric ids; running an id or fetching its value goes through callbacks outside the
 * menu lock. Entries are copied under that lock first, because some lists are rewritten at run
 * time. The setup builds those lists and publishes the tree, so it must run before the key thread.
 */
#include "appliance/LcdMenu.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "appliance/LcdPanel.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr LcdMenuEntry kEnd = {nullptr, nullptr, 0, nullptr};
const LcdMenuEntry* const kView = kLcdValueEditorMarker;

constexpr LcdMenuEntry kBitrate[] = {
    {"SET 5 Mbps", nullptr, 1035, nullptr},  {"SET 8 Mbps", nullptr, 1036, nullptr},
    {"SET 10 Mbps", nullptr, 1037, nullptr}, {"SET 15 Mbps", nullptr, 1038, nullptr},
    {"SET 20 Mbps", nullptr, 1039, nullptr}, {"SET 25 Mbps", nullptr, 1040, nullptr},
    {"SET 30 Mbps", nullptr, 1041, nullptr}, {"SET 35 Mbps", nullptr, 1042, nullptr},
    {"SET 40 Mbps", nullptr, 1043, nullptr}, {"SET 45 Mbps", nullptr, 1044, nullptr},
    {"SET 50 Mbps", nullptr, 1045, nullptr}, {"SET 55 Mbps", nullptr, 1059, nullptr},
    {"SET 60 Mbps", nullptr, 1046, nullptr}, {"SET 70 Mbps", nullptr, 1047, nullptr},
    {"SET 80 Mbps", nullptr, 1048, nullptr}, {"ADD 1 Mbps", nullptr, 1304, nullptr},
    {"SUB 1 Mbps", nullptr, 1305, nullptr},  {"ADD 10 Mbps", nullptr, 1306, nullptr},
    {"SUB 10 Mbps", nullptr, 1307, nullptr}, kEnd};

constexpr LcdMenuEntry kBuffer[] = {
    {"SET 5 Seconds", nullptr, 1051, nullptr},  {"SET 4 Seconds", nullptr, 1052, nullptr},
    {"SET 3 Seconds", nullptr, 1053, nullptr},  {"SET 2 Seconds", nullptr, 1054, nullptr},
    {"SET 1 Seconds", nullptr, 1055, nullptr},  {"ADD 0.1 second", nullptr, 1300, nullptr},
    {"SUB 0.1 second", nullptr, 1301, nullptr}, {"ADD 1.0 second", nullptr, 1302, nullptr},
    {"SUB 1.0 second", nullptr, 1303, nullptr}, {"SET 0 Seconds", nullptr, 1056, nullptr},
    {"SET 10 Seconds", nullptr, 1057, nullptr}, kEnd};

constexpr LcdMenuEntry kFec[] = {
    {"OFF", nullptr, 1200, nullptr},           {"1%,100 packets", nullptr, 1201, nullptr},
    {"2%,50 packets", nullptr, 1202, nullptr}, {"2.5%,40 packets", nullptr, 1203, nullptr},
    {"5%,20 packets", nullptr, 1204, nullptr}, {"10%,10 packets", nullptr, 1205, nullptr},
    {"12.5%,8 packets", nullptr, 1206, nullptr}, {"16%,6 packets", nullptr, 1207, nullptr},
    {"20%,5 packets", nullptr, 1208, nullptr}, {"25%,4 packets", nullptr, 1209, nullptr},
    {"33%,3 packets", nullptr, 1210, nullptr}, {"50%,2 packets", nullptr, 1211, nullptr},
    {"3% RS-64/2", nullptr, 9012, nullptr},    {"6% RS-32/2", nullptr, 9013, nullptr},
    {"8% RS-24/2", nullptr, 9014, nullptr},    {"11% RS-16/2", nullptr, 9015, nullptr},
    {"20% RS-8/2", nullptr, 9016, nullptr},    {"25% RS-6/2", nullptr, 9017, nullptr},
    {"33% RS-4/2", nullptr, 9018, nullptr},    {"7% RS-64/5", nullptr, 9019, nullptr},
    {"10% RS-48/5", nullptr, 9020, nullptr},   {"14% RS-32/5", nullptr, 9021, nullptr},
    {"38% RS-8/5", nullptr, 9022, nullptr},    {"45% RS-6/5", nullptr, 9023, nullptr},
    {"14% RS-64/10", nullptr, 9024, nullptr},  {"18% RS-48/10", nullptr, 9025, nullptr},
    {"23% RS-32/10", nullptr, 9026, nullptr},  {"38% RS-16/10", nullptr, 9027, nullptr},
    {"34% RS-64/32", nullptr, 9028, nullptr},  {"40% RS-48/32", nullptr, 9029, nullptr},
    {"42% RS-64/48", nullptr, 9030, nullptr},  kEnd};

constexpr LcdMenuEntry kShuffle[] = {
    {"OFF", nullptr, 1400, nullptr},       {"SET TO 3", nullptr, 1401, nullptr},
    {"SET TO 5", nullptr, 1402, nullptr},  {"SET TO 10", nullptr, 1403, nullptr},
    {"SET TO 20", nullptr, 1404, nullptr}, kEnd};

constexpr LcdMenuEntry kZarp[] = {{"ENABLE AUTO ZARP", nullptr, 3142, nullptr}, kEnd};

// The lists that the actions rebuild; a terminator always follows the last slot.
LcdMenuEntry g_target[kLcdTargetEntries + 1] = {
    {"SET 224.1.1.1 ", nullptr, 1049, nullptr}, {"SET 10.0.2.117", nullptr, 1050, nullptr}};
LcdMenuEntry g_adapter[kLcdAdapterEntries + 1];
LcdMenuEntry g_adapters[kLcdAdapterEntries + 1];
// Each slot's text points into g_presetTexts, so writing texts lengthens or shortens the list: the
// first empty one ends it. With slots 0 to 2 filled and slot 3 empty, the length is 3 even if slot
// 4 has a text.
LcdMenuEntry g_preset[kLcdPresetEntries + 1];
char g_presetTexts[kLcdPresetEntries][kLcdPresetTextSize];

// g_target and g_adapters are linked by address, so a rebuild in place shows up without touching
// this table. The id beside a sub-table runs when the entry is opened and also selects the value
// shown next to its text.
const LcdMenuEntry kNetwork[] = {
    {"BITRATE", kBitrate, 14, nullptr},     {"BUFFER", kBuffer, 16, nullptr},
    {"FEC", kFec, 35, nullptr},             {"SHUFFLE", kShuffle, 41, nullptr},
    {"ZARP", kZarp, 3141, nullptr},         {"BROADCAST", nullptr, 1031, nullptr},
    {"MULTIPLEX", nullptr, 1032, nullptr},  {"DISABLE SECOND", nullptr, 1102, nullptr},
    {"TARGET IP", g_target, 15, nullptr},   {"NET ADAPTERS", g_adapters, 7001, nullptr},
    {"RECONNECT", nullptr, 7007, nullptr},  kEnd};

constexpr LcdMenuEntry kProfile[] = {
    {"SET 4:2:0", nullptr, 1405, nullptr}, {"SET 4:2:2", nullptr, 1406, nullptr},
    {"SET 4:4:4", nullptr, 1409, nullptr}, kEnd};
constexpr LcdMenuEntry kVanc[] = {{"TURN ON", nullptr, 1309, nullptr}, {"TURN OFF", nullptr, 1310, nullptr}, kEnd};
constexpr LcdMenuEntry kFramerate[] = {
    {"SET FULL FPS", nullptr, 1801, nullptr}, {"SET 3/4 FPS", nullptr, 1802, nullptr},
    {"SET 1/2 FPS", nullptr, 1803, nullptr},  {"SET 1/3 FPS", nullptr, 1804, nullptr},
    {"SET 1/4 FPS", nullptr, 1805, nullptr},  {"SET 1/5 FPS", nullptr, 1806, nullptr},
    {"SET 1/10 FPS", nullptr, 1807, nullptr}, kEnd};
constexpr LcdMenuEntry kKeyframe[] = {
    {"SET 600 frames", nullptr, 1080, nullptr}, {"SET 500 frames", nullptr, 1081, nullptr},
    {"SET 400 frames", nullptr, 1082, nullptr}, {"SET 300 frames", nullptr, 1083, nullptr},
    {"SET 200 frames", nullptr, 1084, nullptr}, {"SET 100 frames", nullptr, 1085, nullptr},
    {"SET 90 frames", nullptr, 1086, nullptr},  {"SET 60 frames", nullptr, 1087, nullptr},
    {"SET 30 frames", nullptr, 1088, nullptr},  {"SET 15 frames", nullptr, 1089, nullptr},
    {"SET 10 frames", nullptr, 1090, nullptr},  {"SET 5 frames", nullptr, 1091, nullptr},
    {"SET 1 frames", nullptr, 1092, nullptr},   kEnd};
constexpr LcdMenuEntry kRecycle[] = {{"TURN ON", nullptr, 1717, nullptr}, {"TURN OFF", nullptr, 1718, nullptr}, kEnd};
constexpr LcdMenuEntry kPrefer[] = {{"TURN ON", nullptr, 1713, nullptr}, {"TURN OFF", nullptr, 1714, nullptr}, kEnd};

const LcdMenuEntry kVideo[] = {
    {"SET FULL FRAME", nullptr, 7804, nullptr}, {"SET 3/4  FRAME", nullptr, 7803, nullptr},
    {"SET 2/3  FRAME", nullptr, 7802, nullptr}, {"SET 1/2  FRAME", nullptr, 7801, nullptr},
    {"SET S.Fld FRAME", nullptr, 7800, nullptr}, {"PROFILE", kProfile, 42, nullptr},
    {"V-ANC", kVanc, 146, nullptr},             {"FRAME-RATE", kFramerate, 1800, nullptr},
    {"KEYFRAME", kKeyframe, 34, nullptr},       {"RECYCLE-I", kRecycle, 50, nullptr},
    {"PREFER QUAL", kPrefer, 48, nullptr},      kEnd};

// The entry that opens this list has already run its own action by then, so ESC only closes the
// question and does not undo it.
constexpr LcdMenuEntry kConfirm[] = {{"ENT-YES  ESC-NO", nullptr, 8006, "RESTART NOW ?"}, kEnd};

const LcdMenuEntry kAudio[] = {
    {"SET AAC CODEC", nullptr, 1024, nullptr}, {"SET GSM CODEC", nullptr, 1025, nullptr},
    {"SET PCM CODEC", nullptr, 2706, nullptr}, {"SET GSM LOW", nullptr, 1600, nullptr},
    {"SET CELP", nullptr, 1601, nullptr},      {"SET AAC LOW", nullptr, 1602, nullptr},
    {"SET CELP LOW", nullptr, 1603, nullptr},  {"SET MONO", kConfirm, 1027, nullptr},
    {"SET STEREO", kConfirm, 1026, nullptr},   {"SET 4-CH", kConfirm, 1703, nullptr},
    {"SET 5.1CH", kConfirm, 1704, nullptr},    {"SET 8-CH", kConfirm, 1719, nullptr},
    kEnd};

const LcdMenuEntry kEncoder[] = {
    {"VIDEO", kVideo, 2, nullptr},      {"AUDIO", kAudio, 3, nullptr},      {"RESTART", nullptr, 8006, nullptr},
    {"STOP", nullptr, 8007, nullptr},   {"DUPLEX", nullptr, 7135, nullptr}, kEnd};

constexpr LcdMenuEntry kDecoder[] = {{"SEND RESTART", nullptr, 1058, nullptr}, kEnd};

// Three entries open the same g_preset, whose slots carry the same ids each time; the preset mode,
// not the slot id, tells load, save and delete apart.
const LcdMenuEntry kPresets[] = {
    {"LOAD  PRESET", g_preset, 1500, nullptr}, {"LOAD FACTORY", nullptr, 1505, nullptr},
    {"STORE PRESET ", g_preset, 1501, nullptr}, {"DELETE PRESET", g_preset, 1502, nullptr}, kEnd};

constexpr LcdMenuEntry kMetadata[] = {{"SEND META", nullptr, 1901, nullptr}, kEnd};

const LcdMenuEntry kInfo[] = {
    {"VERSION", kView, 33, nullptr},    {"BD", kView, 1133, nullptr},      {"VIDEO", kView, 21, nullptr},
    {"PROFILE", kView, 42, nullptr},    {"FRAME-DELAY", kView, 22, nullptr}, {"C-BITRATE", kView, 23, nullptr},
    {"T-BITRATE", kView, 24, nullptr},  {"QUALITY", kView, 25, nullptr},   {"DROP-CAP", kView, 26, nullptr},
    {"DROP-ENC", kView, 27, nullptr},   {"VINPUT", kView, 7009, nullptr},  {"NET", kView, 28, nullptr},
    {"N0", kView, 36, nullptr},         {"N1", kView, 37, nullptr},        {"D0", kView, 38, nullptr},
    {"D1", kView, 39, nullptr},         {"BUFFER", kView, 29, nullptr},    {"BYTES", kView, 30, nullptr},
    {"PACKETS", kView, 31, nullptr},    {"P.SIZE", kView, 40, nullptr},    {"SHUFFLE", kView, 41, nullptr},
    kEnd};

constexpr LcdMenuEntry kRestartEncoder[] = {{"ENT-YES  ESC-NO", nullptr, 5001, "RESTART NOW ?"}, kEnd};
constexpr LcdMenuEntry kRestartSystem[] = {{"ENT-YES  ESC-NO", nullptr, 5002, "REBOOT NOW ?"}, kEnd};
constexpr LcdMenuEntry kRestart[] = {
    {"ENCODER", kRestartEncoder, 0, nullptr}, {"SYSTEM ", kRestartSystem, 0, nullptr}, kEnd};

const LcdMenuEntry kMain[] = {
    {"NETWORK", kNetwork, 1, nullptr},  {"ENCODER", kEncoder, 2, nullptr},
    {"DECODER", kDecoder, 4, nullptr},  {"PRESETS", kPresets, 0, nullptr},
    {"METADATA", kMetadata, 1900, nullptr}, {"SET AS DECODER", nullptr, 1702, nullptr},
    {"INFO", kInfo, 0, nullptr},        {"RESTART", kRestart, 0, nullptr},
    kEnd};

const LcdMenuEntry kRoot[] = {{"ENCODER MENU", kMain, 0, nullptr}, kEnd};

constexpr int kLevels = 12;
constexpr size_t kTextSize = 1024;
constexpr size_t kCaptionSize = 256;
constexpr DWORD kRedrawMs = 700;
constexpr DWORD kKeyPassMs = 5;

// The navigation state: the key reader's alone.
struct Navigation {
  // Stays within 1 to kLevels - 1, so level - 1 is a valid parent. The index is kept per level,
  // which lets ESC return to the entry that was opened.
  int level = 1;
  const LcdMenuEntry* list[kLevels] = {kRoot, kMain};
  int index[kLevels] = {};
  // Set by LcdMenuRedraw while the cursor stands on a value entry, and used with viewId once ENT
  // has opened the view, where the list no longer tells which entry it came from.
  char caption[kCaptionSize] = {};
  int viewId = 0;
};

Navigation g_nav;
// Thread-local, so it needs no lock and stays false on threads that do not run LcdReadKeyThread.
thread_local bool t_keyReader = false;

bool EndsList(const LcdMenuEntry& entry) { return !entry.text || entry.text[0] == '\0'; }

// Entries before the first null or empty text; the caller holds the menu lock.
int ListLength(const LcdMenuEntry* list) {
  int length = 0;
  while (!EndsList(list[length])) ++length;
  return length;
}

// A copy of what the engine needs of one entry, taken under the menu lock.
struct EntryView {
  char text[kTextSize] = {};
  const LcdMenuEntry* subTable = nullptr;
  int action = 0;
  bool hasHead = false;
  char head[kTextSize] = {};
};

// The entry at the level's index (the index put back to 0 when a rebuilt list got shorter);
// the caller holds the menu lock.
EntryView ReadEntry(int level) {
  EntryView view;
  const LcdMenuEntry* list = g_nav.list[level];
  // Index 5 in a list rebuilt to 3 entries becomes 0. In an empty list index 0 is the ending entry
  // itself; when its text is null, the view stays blank, with action 0 and no sub-table.
  if (g_nav.index[level] >= ListLength(list) || g_nav.index[level] < 0) g_nav.index[level] = 0;
  const LcdMenuEntry& entry = list[g_nav.index[level]];
  if (entry.text) strlcpy(view.text, entry.text, sizeof(view.text));
  if (entry.text) {
    view.subTable = entry.subTable;
    view.action = entry.actionId;
    view.hasHead = entry.headText != nullptr;
    if (entry.headText) strlcpy(view.head, entry.headText, sizeof(view.head));
  }
  return view;
}

// Applies one key to the navigation state and redraws once at the end. The early returns skip that
// redraw: going idle must leave the lines blank, and the other two change nothing.
void HandleMenuKey(int key) {
  Navigation& nav = g_nav;
  switch (key) {
    case kLcdKeyEsc:
      if (nav.level <= 1) {
        LcdSetIdle(true);
        LcdShowLine1("%s", "");
        LcdShowLine2("%s", "");
        Sleep(kKeyPassMs);
        return;
      }
      --nav.level;
      break;
    case kLcdKeyEnter: {
      EntryView entry;
      {
        LcdMenuHold hold;
        entry = ReadEntry(nav.level);
      }
      if (entry.subTable) {
        if (nav.level + 1 >= kLevels) return;
        // Runs before the list is opened so that the action can rebuild it first. The level is
        // read again afterwards, because an action may have called LcdMenuStepBack.
        LcdRunMenuAction(entry.action);
        ++nav.level;
        nav.list[nav.level] = entry.subTable;
        nav.index[nav.level] = 0;
      } else {
        LcdShowLine1("%s", "PLEASE WAIT");
        LcdRunMenuAction(entry.action);
      }
      break;
    }
    case kLcdKeyUp:
    case kLcdKeyDown: {
      LcdMenuHold hold;
      const int length = ListLength(nav.list[nav.level]);
      int& index = nav.index[nav.level];
      // Wraps at both ends: with 3 entries, UP from 0 gives 2 and DOWN from 2 gives 0. In an empty
      // list index 0 stays 0.
      if (key == kLcdKeyUp) {
        index = index > 0 ? index - 1 : (length > 0 ? length - 1 : 0);
      } else {
        index = index + 1 < length ? index + 1 : 0;
      }
      break;
    }
    default:
      return;  // a failed request or an unknown code changes nothing
  }
  LcdMenuRedraw();
}

}  // namespace

// Fills the run-time lists under the menu lock and publishes the tree last, so whoever obtains the
// tree finds the lists complete. Another call would drop rebuilt entries and preset texts.
void LcdMenuSetup() {
  LcdMenuHold hold;
  // The run-time lists start over as the program starts them.
  for (LcdMenuEntry& entry : g_target) entry = kEnd;
  g_target[0] = {"SET 224.1.1.1 ", nullptr, 1049, nullptr};
  g_target[1] = {"SET 10.0.2.117", nullptr, 1050, nullptr};
  for (LcdMenuEntry& entry : g_adapters) entry = kEnd;
  for (LcdMenuEntry& entry : g_adapter) entry = kEnd;
  for (int i = 0; i < kLcdPresetEntries; ++i) {
    g_presetTexts[i][0] = '\0';
    // Slot i gets id 1510 + i, so slot 39 gets 1549, the last preset id. The empty text written
    // just before makes the list start with length 0.
    g_preset[i] = {g_presetTexts[i], nullptr, kLcdFirstPresetAction + i, nullptr};
  }
  g_preset[kLcdPresetEntries] = kEnd;
  SetLcdMenuTree(kMain);
}

const LcdMenuEntry* LcdMenuRoot() { return kRoot; }
LcdMenuEntry* LcdTargetList() { return g_target; }
LcdMenuEntry* LcdAdaptersList() { return g_adapters; }
LcdMenuEntry* LcdAdapterList() { return g_adapter; }
LcdMenuEntry* LcdPresetList() { return g_preset; }
// The index runs from 0 to kLcdPresetEntries - 1. This is the live buffer, so a writer holds the
// menu lock and keeps the text and its terminator within kLcdPresetTextSize.
char* LcdPresetText(int index) { return g_presetTexts[index]; }

// Replaces the whole state without a lock, so it belongs on the key reader's thread.
void LcdMenuResetNavigation() {
  g_nav = Navigation();
}

// Draws from g_nav and, through ReadEntry, corrects an index that a rebuild left too large. Values
// are fetched outside the locked sections, so a slow callback does not hold up other users of the
// tree.
void LcdMenuRedraw() {
  Navigation& nav = g_nav;
  char value[kTextSize];
  if (nav.list[nav.level] == kView) {
    LcdMenuValueText(nav.viewId, value, sizeof(value));
    {
      LcdMenuHold hold;
      // Passing the value through the shared buffer cuts it to 255 characters and stores the text
      // that the view's own entry points to.
      strlcpy(LcdValueViewText(), value, kLcdValueTextSize);
      strlcpy(value, LcdValueViewText(), sizeof(value));
    }
    LcdShowLine1("%s", nav.caption);
    LcdShowLine2("%s", value);
    return;
  }
  EntryView entry;
  EntryView parent;
  {
    LcdMenuHold hold;
    entry = ReadEntry(nav.level);
    parent = ReadEntry(nav.level - 1);
  }
  LcdMenuValueText(entry.action, value, sizeof(value));
  const int number = nav.index[nav.level] + 1;
  if (entry.subTable == kView) {
    // Remembered for a later ENT: the third entry of INFO gives the caption "3.VIDEO" and viewId
    // 21.
    slprintf(nav.caption, "%d.%s", number, entry.text);
    nav.viewId = entry.action;
  }
  if (entry.hasHead) {
    LcdShowLine1("%s", entry.head);
    LcdShowLine2("%s %s", entry.text, value);
    return;
  }
  LcdShowLine2("%d.%s %s", number, entry.text, value);
  if (parent.action != 0) LcdMenuValueText(parent.action, value, sizeof(value));
  LcdShowLine1("%s %s", parent.text, value);
}

bool LcdOnKeyReaderThread() { return t_keyReader; }

// From level 3, 5 steps back give level 1. Nothing is drawn here; when an action calls this, the
// redraw at the end of HandleMenuKey shows the result.
void LcdMenuStepBack(int levels) {
  if (!t_keyReader) return;
  g_nav.level = g_nav.level - levels < 1 ? 1 : g_nav.level - levels;
}

DWORD LcdReadKeyThread(LPVOID) {
  t_keyReader = true;
  LcdMenuResetNavigation();
  int lastKey = 0;
  DWORD lastAction = 0;
  while (LcdPortIsOpen() && LcdKeyReaderShouldRun()) {
    LcdShowStatusLines();
    const int key = LcdPollKey();
    Sleep(kKeyPassMs);
    // The same code on successive polls acts once; a poll without a key clears lastKey, so that
    // key can then act again.
    if (key != lastKey) {
      lastKey = 0;
      if (key != kLcdKeyNone) {
        if (LcdIsIdle()) {
          // The key that wakes the panel only shows the menu where it was left; it is not applied
          // to the navigation.
          LcdSetIdle(false);
          Sleep(kKeyPassMs);
          LcdMenuRedraw();
        } else {
          HandleMenuKey(key);
        }
        lastKey = key;
        lastAction = timeGetTime();
      }
    }
    // Idle is tested again because ESC may just have set it. The unsigned difference survives a
    // wrap of the timer: from 0xFFFFFF00 to 0x100 is 512 ms.
    if (!LcdIsIdle() && timeGetTime() - lastAction > kRedrawMs) {
      LcdMenuRedraw();
      lastAction = timeGetTime();
    }
  }
  return 0;
}
