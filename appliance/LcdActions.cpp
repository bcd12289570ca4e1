/*
 * Turns numeric menu ids into operations on the encoder and into the text shown beside menu
 * entries. An action id enters at Encoder_LCD_PerfomAction and goes to Perform, which tries the id
 * tables, then the id ranges, then a switch; the effects land in the panel services, the profile
 * section or the menu lists. A value id enters at LcdValueText, which asks FigureText first and
 * then its own switch. The two paths share state: showing a preset entry sets the mode that
 * decides what picking a preset does, and the "FEC" number an action stores is the index of the
 * name shown later.
 */
#include "appliance/LcdActions.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "appliance/LcdAdapters.h"
#include "appliance/LcdEditors.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdMenuTree.h"
#include "appliance/LcdPresets.h"
#include "appliance/PanelServices.h"
#include "framework/Logger.h"
#include "framework/system/SystemVersion.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "LCDE";
constexpr const char* kName = "Encoder_LCD_PerfomAction";

// The meaning of `value` depends on the table: a command number for PerformCommand in kCommands, a
// frame distance for SetMaxIFrameDistance in kKeyframes.
struct IdPair {
  int id;
  int value;
};

// Menu ids that run one command.
constexpr IdPair kCommands[] = {
    {1031, 701},    {1032, 700},    {1102, 703},    {1400, 5100},   {1401, 5103},   {1402, 5105},
    {1403, 5110},   {1404, 5120},   {3142, 6206},   {7804, 40073},  {7803, 40072},  {7802, 40071},
    {7801, 40070},  {7800, 40074},  {1405, 40028},  {1406, 40029},  {1409, 40083},  {1801, 40020},
    {1802, 40026},  {1803, 40021},  {1804, 40022},  {1805, 40023},  {1806, 40024},  {1807, 40025},
    {1024, 40015},  {1025, 40016},  {2706, 40082},  {1600, 40019},  {1601, 40030},  {1602, 40031},
    {1603, 40063},  {1027, 40009},  {1026, 40010},  {1703, 40042},  {1704, 40043},  {1719, 40064},
    {1058, 40008},  {1901, 6205},   {1702, 40037},
};

// "SET n Mbps" entries: the Mbps, and the restart reason.
constexpr struct {
  int id;
  int mbps;
  const char* reason;
} kBitrates[] = {
    {1035, 5, "Set Bitrate 0.5"},  {1036, 8, "Set Bitrate 0.8"},  {1037, 10, "Set Bitrate 1.0"},
    {1038, 15, "Set Bitrate 1.5"}, {1039, 20, "Set Bitrate 2.0"}, {1040, 25, "Set Bitrate 2.5"},
    {1041, 30, "Set Bitrate 3.0"}, {1042, 35, "Set Bitrate 3.5"}, {1043, 40, "Set Bitrate 4.0"},
    {1044, 45, "Set Bitrate 4.5"}, {1045, 50, "Set Bitrate 5.0"}, {1059, 55, "Set Bitrate 5.5"},
    {1046, 60, "Set Bitrate 6.0"}, {1047, 70, "Set Bitrate 7.0"}, {1048, 80, "Set Bitrate 8.0"},
};

// The seconds are passed on unchanged. The ids don't follow their order: 1051 is 5 seconds, 1055
// is 1, 1057 is 10, and 1056 asks for 0.
constexpr struct {
  int id;
  int seconds;
  const char* reason;
} kBuffers[] = {
    {1051, 5, "Set Buff 5s"}, {1052, 4, "Set Buff 4s"}, {1053, 3, "Set Buff 3s"},   {1054, 2, "Set Buff 2s"},
    {1055, 1, "Set Buff 1s"}, {1057, 10, "Set Buff 10s"}, {1056, 0, "Set Buff Min"},
};

constexpr IdPair kKeyframes[] = {
    {1080, 600}, {1081, 500}, {1082, 400}, {1083, 300}, {1084, 200}, {1085, 100}, {1086, 90},
    {1087, 60},  {1088, 30},  {1089, 15},  {1090, 10},  {1091, 5},   {1092, 1},
};

// The ON/OFF entries: the flag and the value the action writes, and the command after it (0 for
// a setting instead).
constexpr struct {
  int id;
  PanelFlag flag;
  // With a command, this is the opposite of the end state: 1309 writes 0, command 40051 inverts
  // it, and the flag ends at 1. Without a command it is the end state: 1713 writes 1 and the flag
  // stays 1.
  int value;
  int command;
} kFlags[] = {
    // The command inverts the flag and stores the result, so the flag is set to the opposite first.
    {1309, PanelFlag::kVanc, 0, 40051},           {1310, PanelFlag::kVanc, 1, 40051},
    {1717, PanelFlag::kIFrameRecycling, 0, 40059}, {1718, PanelFlag::kIFrameRecycling, 1, 40059},
    {1713, PanelFlag::kPreferQuality, 1, 0},       {1714, PanelFlag::kPreferQuality, 0, 0},
};

// Linear search that works for each of the id tables, whatever their row type, as long as the row
// has an `id`. The first match wins, so an id must not appear twice. The pointer refers to the
// static table row and stays valid.
template <typename Table>
const auto* Find(const Table& table, int id) {
  for (const auto& row : table) {
    if (row.id == id) return &row;
  }
  // The cast gives the null pointer the same type as `&row`; a plain nullptr would break the
  // deduction of the return type.
  return static_cast<decltype(&table[0])>(nullptr);
}

// One network choice: the profile keys to write, followed by the log text and the restart reason.
struct NetworkMode {
  int id;
  const char* info;
  const char* keys[9][2];  // key, value (null value removes the key)
  // The number of filled rows in `keys`. It must match the initializer by hand, because the rows
  // after it hold null key names: LAN fills 6 of 9. WWAN uses all 9, so a longer mode needs a
  // larger array.
  int keyCount;
  const char* log;
  const char* reason;
};

const NetworkMode kNetworkModes[] = {
    {7101, "LAN",
     {{"int0", "eth0"}, {"int1", "eth1"}, {"intskip", "ppp"}, {"intskip1", "wlan"}, {"intskip2", "wifi"},
      {"intskip3", "ath"}},
     6, "------- LAN mode selected", "LCD-> LAN mode selected"},
    {7102, "WWAN",
     {{"int0", "ppp0"}, {"int1", "ppp1"}, {"int2", "ppp2"}, {"int3", "ppp3"}, {"int4", "ppp4"}, {"intskip", "eth"},
      {"intskip1", "wlan"}, {"intskip2", "wifi"}, {"intskip3", "ath"}},
     9, "------- WWAN mode selected", "LCD-> WWAN mode selected"},
    {7103, "WIFI",
     {{"int0", "wlan0"}, {"int1", ""}, {"intskip", "eth"}, {"intskip1", "ppp"}, {"intskip2", "wlan1"},
      {"intskip3", "wifi"}, {"intskip4", "ath"}},
     7, "------- WIFI mode selected", "LCD-> WIFI mode selected"},
    {7104, "ALL",
     {{"intskip", "ath"}, {"intskip1", "wifi"}, {"intskip2", nullptr}, {"intskip3", nullptr}, {"intskip4", nullptr}},
     5, "------- ALL mode (network) selected", "LCD-> NET ALL mode selected"},
};

// Writes the mode's label and keys first and raises the restart event last, so that the restart
// finds the complete set. Keys that the mode doesn't list are left as they were.
void SelectNetworkMode(const NetworkMode& mode, PanelServices& services) {
  g_ProfSect.SetString("NetworkModeInfo", mode.info);
  for (int k = 0; k < mode.keyCount; ++k) g_ProfSect.SetString(mode.keys[k][0], mode.keys[k][1]);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s", mode.log);
  services.RaiseRestartEvent(mode.reason, 1);
}

// Does to preset `n` what the current preset mode says: 0 loads it, 1 saves it, 2 marks it as
// absent. The mode was set earlier, when LcdValueText showed one of the entries 1500 to 1502. In
// another mode nothing happens to the preset, but the list is still refreshed.
void PresetCommand(int n, PanelServices& services) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "PresetCommandExecute: %d", n);
  char key[64];
  snprintf(key, sizeof(key), "_Preset_%d_Present", n);
  const int mode = LcdPresetMode();
  if (mode == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "LoadPreset: %d", n);
    services.LoadPreset(n);
  } else if (mode == 1) {
    // Only a preset that isn't present yet gets the marker and a default name such as "Preset#3".
    // Saving over an existing preset therefore keeps the name it has.
    if (g_ProfSect.GetInt(key, 0) == 0) {
      g_ProfSect.SetInt(key, 7);
      char nameKey[64];
      char name[32];
      snprintf(nameKey, sizeof(nameKey), "_Preset_%d_Name", n);
      snprintf(name, sizeof(name), "Preset#%d", n);
      g_ProfSect.SetString(nameKey, name);
    }
    services.SavePresetCommand(n);
  } else if (mode == 2) {
    // Only the marker is cleared here; the name key stays in the profile. The next save finds the
    // marker at 0 and replaces that name with the default one.
    g_ProfSect.SetInt(key, 0);
  }
  // Runs after the marker and name have been changed, so that the rebuilt list shows the new
  // state.
  LcdPresetName(mode);
  services.PresetsChangedHook();
}

// The Target list by the number of usable interfaces: the address entries, then "SET PORT".
void BuildTargetList(PanelServices& services) {
  // Asked before the hold is taken, so the menu isn't held while the services count the
  // interfaces.
  const int interfaces = services.UsableInterfaceCount();
  LcdMenuHold hold;
  LcdMenuEntry* list = LcdTargetList();
  int count = 0;
  if (interfaces == 1) {
    list[count++] = {"SET IP ADDRESS", nullptr, 6002, nullptr};
  } else if (interfaces >= 2) {
    list[count++] = {"SET IP ADDR 1", nullptr, 6002, nullptr};
    list[count++] = {"SET IP ADDR 2", nullptr, 6003, nullptr};
  }
  list[count++] = {"SET PORT", nullptr, 6004, nullptr};
  // The entry with null text ends the list, so the list needs room for four entries: two
  // addresses, the port and this one.
  list[count] = {nullptr, nullptr, 0, nullptr};
}

// Lets the user edit one field of the selected adapter: 0 is the address, 1 the mask, 2 the
// gateway. The editor works on a copy with no menu hold kept in this function, and only a result
// of 1 stores the value. The change stays in the selection until entry 7005 applies it.
void EditAdapterField(int field) {
  const LcdAdapterSelection selection = LcdSelectedAdapter();
  uint32_t value = field == 0 ? selection.address : field == 1 ? selection.mask : selection.gateway;
  if (LcdEditIpAddress(&value, nullptr) == 1) LcdSetSelectedAdapterField(field, value);
}

// Runs the action; false for the ids whose end is not logged.
bool Perform(int id, PanelServices& services) {
  // The tables come before the ranges and the switch, so an id added to a table hides a range or a
  // case with the same number.
  if (const auto* row = Find(kCommands, id)) {
    services.PerformCommand(row->value);
  } else if (const auto* rate = Find(kBitrates, id)) {
    services.SetTargetBitrate(static_cast<int>(rate->mbps * 1024.0));
    services.RaiseRestartEvent(rate->reason, 1);
  } else if (const auto* buffer = Find(kBuffers, id)) {
    services.SetBufferSeconds(buffer->seconds);
    services.RaiseRestartEvent(buffer->reason, 1);
  } else if (const auto* keyframe = Find(kKeyframes, id)) {
    services.SetMaxIFrameDistance(keyframe->value);
    // The new distance takes effect through this hook; unlike the bitrate and buffer entries, it
    // raises no restart event.
    services.ApplySettingsHook();
  } else if (const auto* flag = Find(kFlags, id)) {
    services.SetFlag(flag->flag, flag->value);
    if (flag->command != 0) {
      services.PerformCommand(flag->command);
    } else {
      // The entries without a command store their setting here.
      g_ProfSect.SetInt("codecPreferQuality", flag->value);
    }
  } else if ((id >= 1200 && id <= 1211) || (id >= 9012 && id <= 9030)) {
    // Both id ranges map onto one index into kFecNames: 1200 to 1211 give 0 to 11, and 9012 to
    // 9030 give 12 to 30. So 1205 stores 5 and 9012 stores 12. A new name needs a matching id
    // range here.
    g_ProfSect.SetInt("FEC", id < 9000 ? id - 1200 : id - 9000);
    services.RaiseRestartEvent("Change FEC", id);
  } else if (id >= kLcdFirstPresetAction && id <= kLcdLastPresetAction) {
    // Presets are counted from 0, starting at the first preset id.
    PresetCommand(id - kLcdFirstPresetAction, services);
  } else if (id >= 7300 && id < 7300 + kLcdAdapterEntries) {
    // The adapter's position in the Adapters list is coded in the id: LcdBuildAdaptersList gives
    // its first entry 7300, the next one 7301.
    LcdBuildAdapterList(id - 7300);
    return false;
  } else {
    switch (id) {
      case 1304:
      case 1306: {
        const int step = id == 1304 ? 1024 : 10240;
        services.SetTargetBitrate(services.GetTargetBitrate() + step);
        services.RaiseRestartEvent(id == 1304 ? "Add Bitrate +.1" : "Add Bitrate +1.", 1);
        break;
      }
      case 1305:
      case 1307: {
        const int step = id == 1305 ? 1024 : 10240;
        const int target = services.GetTargetBitrate();
        // A step is taken only if something above zero remains. With a step of 1024, a target of
        // 1024 is left alone and no restart event is raised, while 1025 goes down to 1.
        if (target > step) {
          services.SetTargetBitrate(target - step);
          services.RaiseRestartEvent(id == 1305 ? "Sub Bitrate -.1" : "Sub Bitrate -1.", 1);
        }
        break;
      }
      case 1300:
      case 1302:
        // Growing the buffer has no upper limit here, while the shrinking cases below check the
        // current length first.
        services.SetBufferSeconds(services.GetBufferSeconds() + (id == 1300 ? 0.1 : 1.0));
        services.RaiseRestartEvent(id == 1300 ? "Change Buff size +0.1" : "Change Buff size +1.0", 1);
        break;
      case 1301:
      case 1303: {
        const double step = id == 1301 ? 0.1 : 1.0;
        const double current = services.GetBufferSeconds();
        // Keeps the length above zero: from 1.0 second the step of 1.0 does nothing, but the step
        // of 0.1 is still taken.
        if (current > step) {
          services.SetBufferSeconds(current - step);
          services.RaiseRestartEvent(id == 1301 ? "Change Buff size -0.1" : "Change Buff size -1.0", 1);
        }
        break;
      }
      case 1049:
      case 1050:
        services.SetDecoderIP(0, id == 1049 ? "224.1.1.1" : "10.0.2.117");
        services.RaiseRestartEvent("SetDecoderIP", 1);
        break;
      case 15:
        // The list is rebuilt on each entry, because the number of usable interfaces may have
        // changed since the last time.
        BuildTargetList(services);
        break;
      case 6002:
        LcdShowDecoderIp(0x0A000275, 0);
        break;
      case 6003:
        LcdShowDecoderIp(0x0A000276, 1);
        break;
      case 6004: {
        // The editor changes this local copy; the port is set only when it returns 1, so a
        // cancelled edit has no effect.
        int32_t port = services.GetUdpPort(0);
        if (LcdEditNumber(&port, "ENTER PORT:", 1700, 5000, 0) == 1) services.SetUdpPort(port);
        break;
      }
      case 7001:
        LcdBuildAdaptersList();
        return false;
      case 7002:
      case 7003:
      case 7004:
        // Ids 7002, 7003 and 7004 become the fields 0, 1 and 2 of LcdSetSelectedAdapterField.
        EditAdapterField(id - 7002);
        break;
      case 7005:
        // The network program has finished when this returns, so the restart event comes after the
        // new setup was attempted. Then the menu goes back two levels, out of the adapter's own
        // list.
        LcdApplyStaticSetup();
        services.RaiseRestartEvent("setStaticIP", 1);
        LcdMenuStepBack(2);
        break;
      case 7006:
        LcdApplyDhcpSetup();
        services.RaiseRestartEvent("setToDHCP", 1);
        LcdMenuStepBack(2);
        break;
      case 7007:
        services.RaiseRestartEvent("LCD Menu 7007", 1);
        break;
      case 8006:
        services.ScheduleStartStream();
        break;
      case 8007:
        services.ScheduleStopStream();
        break;
      case 1505:
        // Uses -1 where the preset entries pass a number from 0 upwards.
        services.LoadPreset(-1);
        break;
      case 5001:
        services.ApplicationExit("MENU RESTART 5001");
        return false;
      case 5002:
        // The event carries the reason for the reboot, so it has to be raised before the reboot is
        // asked for.
        services.RaiseRestartEvent("MENU RESTART 5002", 1);
        services.EmergencyReboot();
        break;
      default:
        // The modes 7101 to 7104 are looked up last. An id that matches nothing falls through
        // without effect and is still logged as done.
        for (const NetworkMode& mode : kNetworkModes) {
          if (mode.id == id) SelectNetworkMode(mode, services);
        }
        break;
    }
  }
  return true;
}

}  // namespace

// The first log line is written before the action, so the id is on record even if the action ends
// the process. The result is 0 for known and unknown ids alike; callers can't tell from it whether
// something was done.
int Encoder_LCD_PerfomAction(int actionId) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: %d", kName, actionId);
  if (Perform(actionId, ThePanelServices())) LogPrint(LOG_INFO, LogTimer(), kTag, "%s done: %d", kName, actionId);
  return 0;
}

void LcdShowDecoderIp(uint32_t defaultAddress, int link) {
  char stored[64];
  g_ProfSect.GetString(link == 0 ? "DecoderIP" : "DecoderIP2", stored, LcdDottedAddress(defaultAddress).c_str(),
                       sizeof(stored));
  unsigned octets[4];
  uint32_t address = defaultAddress;
  // Only a text with four numbers replaces the default; a host name or a shortened address leaves
  // `address` at the default.
  if (sscanf(stored, "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]) == 4) {
    // The remainder keeps each number within its byte, so that a large one can't spill into its
    // neighbour: 300 becomes 44. The octets are unsigned, which keeps the shift by 24 well
    // defined.
    address = ((octets[0] % 256) << 24) | ((octets[1] % 256) << 16) | ((octets[2] % 256) << 8) | (octets[3] % 256);
  }
  // A result other than 1 leaves the stored address untouched.
  if (LcdEditIpAddress(&address, nullptr) != 1) return;
  ThePanelServices().SetDecoderIP(link, LcdDottedAddress(address).c_str());
}

namespace {

// Indexed by the "FEC" profile value, so the order is part of the stored format: 0 is "OFF", 12 is
// "3% RS-64/2" and 30 is the last. Inserting a name in the middle would relabel saved settings.
constexpr const char* kFecNames[] = {
    "OFF",          "1%,100p",      "2%,50p",       "2.5%,40p",     "5%,20p",       "10%,10p",
    "12.5%,8p",     "16%,6p",       "20%,5p",       "25%,4p",       "33%,3p",       "50%,2p",
    "3% RS-64/2",   "6% RS-32/2",   "8% RS-24/2",   "11% RS-16/2",  "20% RS-8/2",   "25% RS-6/2",
    "33% RS-4/2",   "7% RS-64/5",   "10% RS-48/5",  "14% RS-32/5",  "38% RS-8/5",   "45% RS-6/5",
    "14% RS-64/10", "18% RS-48/10", "23% RS-32/10", "38% RS-16/10", "34% RS-64/32", "40% RS-48/32",
    "42% RS-64/48",
};

// For the small values and 9, a setting of n reads as 1/(n+1), so 4 is "1/5 FPS". The value 34
// breaks this pattern and is read by its digits, "3/4 FPS".
const char* FrameRateName(int half) {
  switch (half) {
    case 0: return "FULL FPS";
    case 1: return "1/2 FPS";
    case 2: return "1/3 FPS";
    case 3: return "1/4 FPS";
    case 4: return "1/5 FPS";
    case 9: return "1/10 FPS";
    case 34: return "3/4 FPS";
    default: return "UKN FSP";
  }
}

const char* OnOff(int on) { return on ? "ON" : "OFF"; }

// With no "E1" key in the profile the default of 1 applies, so the line counts as E1.
const char* LineKind() { return g_ProfSect.GetInt("E1", 1) != 0 ? "E1" : "T1"; }

// The capture format's class as the ENCODER entry names it.
const char* FormatClassName(const PanelFigures& figures) {
  switch (figures.resolutionClass) {
    // Class 0 is divided by frame rate: a figure of 25000 reads "PAL", and 26001 or more reads
    // "D1".
    case 0: return figures.frameRate < 26001 ? "PAL" : "D1";
    case 1:
    case 2: return "HD";
    case 3: return "2K";
    case 4: return "UHD";
    case 5: return "4K";
    default: return "PC";
  }
}

// Combines the scaling mode with the format name: mode 3 with class 1 gives "(FULLHD)". Mode 4
// depends on the class as well, giving "(SIF-PAL)" for class 0 at 25000 and "(1/4-HD)" for class
// 1.
void EncoderText(const PanelFigures& figures, char* text, size_t size) {
  const char* name = FormatClassName(figures);
  switch (figures.scalingMode) {
    case 0: snprintf(text, size, "(1/2-%s)", name); break;
    case 1: snprintf(text, size, "(2/3-%s)", name); break;
    case 2: snprintf(text, size, "(3/4-%s)", name); break;
    case 3: snprintf(text, size, "(FULL%s)", name); break;
    case 4: snprintf(text, size, "(%s-%s)", figures.resolutionClass == 0 ? "SIF" : "1/4", name); break;
    case 5: snprintf(text, size, "(QVGA)"); break;
    case 6: snprintf(text, size, "(SF -%s)", name); break;
    case 7: snprintf(text, size, "1/8"); break;
    default: snprintf(text, size, "(?? -%s)", name); break;
  }
}

// Builds the text in two parts, codec and channels, then the rate: codec 0 with low bitrate, 2
// channels and 48000 gives "AAC-LB 2-CH/48k". An unknown codec leaves only the rate, and other
// rates add nothing.
void AudioText(const PanelFigures& figures, char* text, size_t size) {
  static constexpr const char* kCodecs[] = {"AAC", "GSM", "CELP"};
  const char* lowBitrate = figures.audioLowBitrate ? "-LB" : "";
  int length = 0;
  if (figures.audioCodec >= 0 && figures.audioCodec < 3) {
    length = snprintf(text, size, "%s%s %d-CH", kCodecs[figures.audioCodec], lowBitrate, figures.audioChannels);
  } else if (figures.audioCodec == 3) {
    length = snprintf(text, size, "PCM %d-CH", figures.audioChannels);
  }
  const char* rate = figures.audioRate == 44100 ? "/44.1k" : figures.audioRate == 48000 ? "/48k" : "";
  // snprintf returns the length the text would have needed, which can exceed the buffer. Without
  // this check `size - length` would wrap around and the write would start past the end.
  if (length >= 0 && static_cast<size_t>(length) < size) snprintf(text + length, size - length, "%s", rate);
}

// The NETWORK entry (id 1) and the NET entry (id 28); other network kinds show the text of
// another id.
bool NetworkText(int id, const PanelFigures& figures, char* text, size_t size) {
  switch (figures.networkKind) {
    case 0:
      // The NETWORK entry shows the plain mode; the NET entry gives the multiplex detail only when
      // there are at least two interfaces to combine.
      if (id == 1 || figures.interfaces <= 1) {
        snprintf(text, size, "IP-mode");
      } else {
        snprintf(text, size, "%s", figures.multiplex == 0 ? "IP-BROAD" : figures.multiplex == 1 ? "IP-MULT" : "IP-1 DISABL");
      }
      return true;
    case 1: {
      const char* mode = figures.multiplex == 0 ? "BROAD" : (figures.multiplex == 1 || id == 28) ? "MULT" : "SINGLE";
      snprintf(text, size, "%s %s", LineKind(), mode);
      return true;
    }
    case 2:
      snprintf(text, size, "ASI-mode");
      return true;
    default:
      // Tells FigureText to use other text: id 1 then shows the encoder text, and id 28 the free
      // share of the send buffer.
      return false;
  }
}

void ProfileText(const PanelFigures& figures, char* text, size_t size) {
  // An override name takes precedence over the detected colorimetry. Each of these names may be
  // null and is replaced by an empty string, since "%s" must not be given null.
  const char* colour = figures.colorSpaceOverrideName ? figures.colorSpaceOverrideName : figures.colorimetryName;
  snprintf(text, size, "%s %db %s", figures.samplingName ? figures.samplingName : "", figures.bits,
           colour ? colour : "");
}

// The texts of the capture, encoder and transport figures; false for other ids.
bool FigureText(int id, PanelServices& services, char* text, size_t size) {
  // This first switch keeps the figures from being collected for ids that don't use them. The ids
  // must match those of the second switch: an id added only there is never reached, and one added
  // only here gives an empty text that still counts as handled.
  switch (id) {
    case 1: case 2: case 3: case 21: case 22: case 23: case 25: case 26: case 27: case 28: case 29:
    case 30: case 31: case 37: case 39: case 40: case 41: case 42: case 1900: case 1901: case 3141:
    case 3142:
      break;
    default:
      return false;
  }
  const PanelFigures f = services.Figures();
  switch (id) {
    case 1:
      if (!NetworkText(id, f, text, size)) EncoderText(f, text, size);
      break;
    case 2: EncoderText(f, text, size); break;
    case 3: AudioText(f, text, size); break;
    case 21: snprintf(text, size, "%dx%d", f.encodedWidth, f.encodedHeight); break;
    case 22: snprintf(text, size, "%d", f.queueLength); break;
    case 23:
      // Below 1024 the rate is cut to whole Kbps; from there on it is divided: 1536 reads
      // "1.50Mbps".
      if (f.sendKbps < 1024) {
        snprintf(text, size, "%dKbps", static_cast<int>(f.sendKbps));
      } else {
        snprintf(text, size, "%2.2fMbps", f.sendKbps / 1024);
      }
      break;
    case 25: snprintf(text, size, "%d-%d", f.lastQuality, f.quantiserAverage); break;
    case 26: snprintf(text, size, "%u", f.captureDrops); break;
    case 27: snprintf(text, size, "%u", f.encoderDrops); break;
    case 28:
      if (NetworkText(id, f, text, size)) break;
      [[fallthrough]];
    case 29: snprintf(text, size, "%d%%", static_cast<int>(f.sendBufferFreeShare)); break;
    case 30: snprintf(text, size, "%dK", f.bytesInSendBuffer / 1024); break;
    case 31: snprintf(text, size, "%d", f.packetsInSendBuffer); break;
    case 37:
      // Index 1 is the second interface, so with one interface or none there is no address to
      // show. The first interface is shown by id 36 in LcdValueText.
      if (f.interfaces <= 1) {
        snprintf(text, size, "N/A");
      } else {
        services.InterfaceAddress(1, text, size);
      }
      break;
    case 39:
      // Multiplex 2 is the state NetworkText calls "IP-1 DISABL"; the second decoder address is
      // not shown for it even if a second interface exists.
      if (f.multiplex == 2 || f.interfaces <= 1) {
        snprintf(text, size, "N/A");
      } else {
        services.GetDecoderIP(1, text, size);
      }
      break;
    case 40: snprintf(text, size, "%d", f.maxPayload + 8); break;
    case 41: snprintf(text, size, "%d", f.interleaveDepth); break;
    case 42: ProfileText(f, text, size); break;
    case 1900:
    case 1901: snprintf(text, size, "%s", OnOff(f.transmitMetadata)); break;
    case 3141:
    // The profile value wins; the `zarp` figure is only the default when the key is missing.
    case 3142: snprintf(text, size, "%s", OnOff(g_ProfSect.GetInt("UseMPUDP", f.zarp))); break;
    default: break;
  }
  return true;
}

}  // namespace

// A blank is only remembered, and the dash is written with the next letter. So a run of blanks
// gives one dash, and leading or trailing blanks give none: "Oct  3 2021", padded for a one-digit
// day, becomes "OCT-3-2021". A null date gives an empty text.
void LcdBuildDateText(const char* date, char* text, size_t size) {
  if (!text || size == 0) return;
  size_t out = 0;
  bool blank = false;
  for (const char* at = date ? date : ""; *at && out + 1 < size; ++at) {
    if (*at == ' ') {
      blank = true;
      continue;
    }
    // A dash is written only if a character and the terminator still fit behind it.
    if (blank && out > 0 && out + 2 < size) text[out++] = '-';
    blank = false;
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold.
    text[out++] = static_cast<char>(toupper(static_cast<unsigned char>(*at)));
  }
  text[out] = '\0';
}

void LcdValueText(int actionId, char* text, size_t size) {
  static char own[256];
  // With a null `text` the value goes into a static buffer that isn't handed back, so such a call
  // serves only for its side effects, like those of 1500 to 1502.
  if (!text) {
    text = own;
    size = sizeof(own);
  }
  if (size == 0) return;
  // Ids without a value, and cases that write nothing, rely on this to leave an empty text.
  text[0] = '\0';
  PanelServices& services = ThePanelServices();
  if (FigureText(actionId, services, text, size)) return;
  switch (actionId) {
    case 14: {
      const double mbps = services.GetTargetBitrate() / 1024.0;
      // The number of decimals falls as the figure grows: 0.25 shows two, 1.5 shows one, and 12.3
      // is shown as "12 Mbps".
      snprintf(text, size, mbps >= 10 ? "%.0f Mbps" : mbps >= 1 ? "%.1f Mbps" : "%.2f Mbps", mbps);
      break;
    }
    case 15:
    case 38:
      services.GetDecoderIP(0, text, size);
      break;
    case 16:
      snprintf(text, size, "%2.1f SEC", services.GetBufferSeconds());
      break;
    case 24:
      snprintf(text, size, "%2.2f Mbps", services.GetTargetBitrate() / 1024.0);
      break;
    case 33:
      snprintf(text, size, "%s", GetVersionString());
      break;
    case 34:
      snprintf(text, size, "%d", services.GetMaxIFrameDistance());
      break;
    case 35: {
      const int fec = g_ProfSect.GetInt("FEC", 0);
      // The profile can hold a number outside the table; the text then stays empty instead of
      // reading past the end.
      if (fec >= 0 && fec < static_cast<int>(sizeof(kFecNames) / sizeof(kFecNames[0]))) {
        snprintf(text, size, "%s", kFecNames[fec]);
      }
      break;
    }
    case 48:
      snprintf(text, size, "%s", OnOff(services.GetFlag(PanelFlag::kPreferQuality)));
      break;
    case 50:
      snprintf(text, size, "%s", OnOff(services.GetFlag(PanelFlag::kIFrameRecycling)));
      break;
    case 146:
      snprintf(text, size, "%s", OnOff(services.GetFlag(PanelFlag::kVanc)));
      break;
    case 1133:
      // The date is fixed when this source is compiled, so a build that reuses the old object
      // keeps the old date.
      LcdBuildDateText(__DATE__, text, size);
      break;
    case 1500:
    case 1501:
    case 1502:
      // Showing the entry has this effect on purpose of the menu: 1500, 1501 and 1502 set modes 0,
      // 1 and 2, which PresetCommand later reads as load, save and clear. The text itself stays
      // empty here.
      SetLcdPresetMode(actionId - 1500);
      LcdPresetName(actionId - 1500);
      break;
    case 1800:
      snprintf(text, size, "%s", FrameRateName(g_ProfSect.GetInt("codecHalfFrameRate", 0)));
      break;
    case 6004:
      snprintf(text, size, "%d", services.GetUdpPort(0));
      break;
    case 7001:
      snprintf(text, size, "%d", LcdAdapterCount());
      break;
    case 7002:
    case 7003:
    case 7004: {
      const LcdAdapterSelection selection = LcdSelectedAdapter();
      const uint32_t value = actionId == 7002 ? selection.address : actionId == 7003 ? selection.mask : selection.gateway;
      snprintf(text, size, "%s", LcdDottedAddress(value).c_str());
      break;
    }
    case 36:
      services.InterfaceAddress(0, text, size);
      break;
    case 7009:
      // Passes on a size of at most 8, which leaves seven characters and the terminator.
      services.InputStatusText(text, size < 8 ? size : 8);
      break;
    case 7135:
      snprintf(text, size, "FULL");
      break;
    default:
      break;
  }
}
