/*
 * Copies command-line options into the settings profile, and a few into memory only. The "Always"
 * helpers write their key at every start, from the option, else the stored value, else the
 * default; the "WhenPresent" helpers write only when their option was given. ApplyCommandLine runs
 * them in a fixed order in which a later write to the same key wins.
 */
#include "control/CommandLineOverrides.h"

#include <fcntl.h>

#include <cstdio>

#include "control/AppState.h"
#include "control/SettingsAccessors.h"
#include "framework/ArgList.h"
#include "framework/xml/Profile.h"

namespace {

// Writes the option's integer, or the stored value, or the default: the key exists afterwards.
void WriteIntAlways(const CArgList& arguments, const char* option, const char* key, int defaultValue) {
  // With -multiplex 1 the key becomes 1; without the option a stored 2 is written back as 2, and
  // with neither it becomes 0.
  g_ProfSect.SetInt(key, int(arguments.GetInt(option, g_ProfSect.GetInt(key, defaultValue))));
}

void WriteTextAlways(const CArgList& arguments, const char* option, const char* key, const char* defaultValue) {
  char stored[256];
  g_ProfSect.GetString(key, stored, defaultValue, sizeof(stored));
  char value[256];
  arguments.GetString(option, stored, value);
  g_ProfSect.SetString(key, value);
}

void WriteIntWhenPresent(const CArgList& arguments, const char* option, const char* key, int defaultValue) {
  // Without the option the key is left alone, so a value stored by an earlier start stays in
  // force.
  if (arguments.Has(option)) g_ProfSect.SetInt(key, int(arguments.GetInt(option, defaultValue)));
}

void WriteTextWhenPresent(const CArgList& arguments, const char* option, const char* key,
                          const char* defaultValue) {
  if (!arguments.Has(option)) return;
  char value[256];
  arguments.GetString(option, defaultValue, value);
  g_ProfSect.SetString(key, value);
}

// The stored "BufferSuze" written back, so that the key exists.
void WriteBackBufferLength() {
  char stored[64];
  g_ProfSect.GetString("BufferSuze", stored, "0.8", sizeof(stored));
  g_ProfSect.SetString("BufferSuze", stored);
}

void OpenTimingFile(const CArgList& arguments) {
  if (!arguments.Has("proc")) return;
  char path[256];
  arguments.GetString("proc", "default.txt", path);
  // Closes the earlier descriptor before the new one replaces it. If open fails, SetTimingFile
  // receives -1.
  CloseTimingFile();
  SetTimingFile(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
}

}  // namespace

int ApplyCommandLine(const CArgList& arguments) {
  // Whatever an earlier run stored under these two keys is dropped at each start.
  g_ProfSect.SetString("Meta_GPS_X", "");
  g_ProfSect.SetString("Meta_GPS_Y", "");

  WriteIntAlways(arguments, "multiplex", "Multiplex", 0);
  WriteTextAlways(arguments, "dip", "DecoderIP", "192.168.1.5");
  // The stored port as its reader takes it (clamped and said), or the option's, clamped.
  g_ProfSect.SetInt("udp_port", ClampUdpPort(int(arguments.GetInt("port", GetUdpPort(0)))));
  // The target bitrate is only made current; a stored "TargetBitrate" replaces it at the first
  // rebuild.
  TargetBitrateKbps.store(int(arguments.GetInt("bitrate", ReadTargetRequest(3000))));
  WriteBackBufferLength();

  WriteTextWhenPresent(arguments, "drm", "Meta_Network1", "kelvarion");
  WriteTextWhenPresent(arguments, "reporter", "Meta_Reporter", "");
  // The order of these tests decides, not the order of the words: -upd overrides -zarp, and
  // -zarpm, tested last, sets 1 again even beside -upd.
  if (arguments.Has("zarp")) g_ProfSect.SetInt("UseMPUDP", 1);
  if (arguments.Has("upd")) g_ProfSect.SetInt("UseMPUDP", 0);
  if (arguments.Has("zarpm")) {
    g_ProfSect.SetInt("ManualZarp", int(arguments.GetInt("zarpm", 1)));
    g_ProfSect.SetInt("UseMPUDP", 1);
  }
  WriteIntWhenPresent(arguments, "ack", "MPUDP_ACK_TO", 200);
  WriteIntWhenPresent(arguments, "cwndmin", "MPUDP_CWND_MIN", 75);
  WriteIntWhenPresent(arguments, "cwndmax", "MPUDP_CWND_MAX", 75);
  WriteIntWhenPresent(arguments, "rttx", "JITTER_RTT_X", 2);
  WriteIntWhenPresent(arguments, "j2", "JITTER2_PERCENT", 40);
  // Must stay after WriteBackBufferLength, which would otherwise read and rewrite the key before
  // the option counts.
  WriteTextWhenPresent(arguments, "delay", "BufferSuze", "0.8");
  for (const char* name : {"int0", "int1", "int2", "int3", "int4", "int5", "int6", "intskip", "intskip1",
                           "intskip2", "intskip3", "intskip4"}) {
    // Option and key share one name for these.
    WriteTextWhenPresent(arguments, name, name, "none");
  }
  if (arguments.Has("psnr")) RequestPsnrMeasurement();
  OpenTimingFile(arguments);
  return int(arguments.GetInt("ttl", 0));
}
