// A private PulseAudio server for the tests of the host sound: started once per test program on a
// socket in a temporary folder, with a stereo null sink as its only output, and stopped at the
// end. The test program's own clients, and the programs it starts, reach it through PULSE_SERVER;
// home, runtime and state folders all point into the temporary folder, so the machine's own sound
// server and files are never touched.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TempDir.h"

class PrivatePulseServer {
 public:
  // Null when pulseaudio, pactl or pacat is missing (the reason in why) or the server did not
  // come up.
  static PrivatePulseServer* Get(std::string* why);
  static void Stop();

  // pactl with the arguments; its output, or "" when it failed.
  std::string Pactl(const std::vector<std::string>& arguments);
  // Plays a 1 kHz tone at 48000 Hz on 2 (stereo) or 6 (5.1) channels from a client with the given
  // name; the player's process id.
  pid_t StartTone(const std::string& clientName, int channels);
  // Records from the source (a sink's monitor: "<sink>.monitor") into nothing, as 1 channel at
  // 22050 Hz (told apart by that format), from a client with the given name; the recorder's
  // process id.
  pid_t StartRecorder(const std::string& clientName, const std::string& source);
  // Ends a player or a recorder.
  static void StopClient(pid_t client);
  const std::string& Folder() const { return folder_.Path(); }

 private:
  PrivatePulseServer() = default;
  bool Start(std::string* why);

  TempDir folder_;
  pid_t server_ = -1;
  pid_t owner_ = -1;  // the test program's process: its forked children leave the server alone
  std::vector<std::pair<std::string, std::string>> savedEnvironment_;
};

// 1 kHz tone samples at 48000 Hz: amplitude of the tone the players play.
constexpr int kPrivatePulseToneAmplitude = 8000;
