// Runs the real encoder program in a temporary folder with its own settings file and log file,
// decoders on loopback, the plain UDP transport and the machine restart disarmed, inside a private
// network namespace of its own (lo with 127.0.0.2 and 127.0.0.3 as its interfaces), and watches
// its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"

// For a run the test ends by what arrived (EndOnce): the encoder's pass limit (-ttl, in passes of
// 0.1 s) and the test's wait for the run only stop one that hangs. On a loaded machine a run takes
// what it takes: a DeckLink clip that takes 10 s alone had decoded 18 of its 150 frames after 55 s.
constexpr const char* kHangGuardPasses = "6000";
constexpr std::chrono::seconds kHangGuardWait{600};

class EncoderProcess {
 public:
  // Writes settings.xml with the given extra attributes (name="value" pairs) beside the safe ones.
  explicit EncoderProcess(const std::string& extraSettings = "");
  ~EncoderProcess();
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;

  // Start and StartExactly run the encoder in a new private network; both give false (nothing
  // started, Refusal() says why) where no private network can be entered.
  // Starts encoder -xml settings.xml -logfile log.txt plus the given words.
  bool Start(const std::vector<std::string>& extraArguments);
  // Starts encoder with exactly these words after its path, the variables set in its environment.
  bool StartExactly(const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment = {});
  const std::string& Refusal() const { return refusal_; }
  // A program to run beside the encoder in its private network, started just before it, with its
  // standard output and error in the file of the encoder's folder. It receives SIGINT when the
  // encoder ends. Call before Start.
  void SetCompanion(const std::vector<std::string>& words, const std::string& outputFile);
  // Runs the encoder in the test program's own private network (PrivateNetworkEnvironment) instead
  // of a new one, so that the test's own sockets reach it; a start is refused where the test
  // program is in none. Call before Start.
  void ShareTestNetwork() { shareTestNetwork_ = true; }
  // Binds the folder or file over the path (a folder over a folder, a file over a file, the path
  // existing) in the encoder's private mount namespace, so that what the encoder reads or writes
  // there is the test's own; the machine's files stay untouched. A start fails when a bind fails.
  // Binds are made in the order given. Call before Start.
  void AddPrivateBind(const std::string& source, const std::string& path) { binds_.emplace_back(source, path); }
  // The folder bound over /var/lib (the appliance's files: the front panel's port file).
  void SetPrivateVarLib(const std::string& folder) { AddPrivateBind(folder, "/var/lib"); }
  // Gives the encoder a socket as its standard input (the console) instead of the test's. Call
  // before Start.
  void EnableConsole() { consoleEnabled_ = true; }
  // Writes the text to the console; false without one or when the write failed.
  bool Console(const std::string& text);
  // Writes a console line that stores a preview picture as the file of the encoder's folder
  // ("ij shot" stores "shot.jpg"), and waits until the file is there (true) or the console has
  // answered that it has no preview yet (false). The console reads a few lines a second, so a
  // caller that asks again before its answer only lengthens the queue before its next line.
  bool ConsoleStore(const std::string& line, const std::string& file);
  void Signal(int signalNumber);
  // Waits until ready() holds, gives the encoder the grace to send what it still holds, then ends
  // it with SIGINT, the clean shut-down its pass limit also takes. An encoder that ends first, or
  // a wait past the limit, is left alone; false after such a wait (ready() never held).
  bool EndOnce(const std::function<bool()>& ready, std::chrono::seconds limit, std::chrono::milliseconds grace);
  // Waits up to the time-out for the program to end, then for the output it left to be read;
  // false when it did not end. The default only catches a program that never ends: beside a
  // sanitized encoder whose real-time threads fill two cores, a start and stop of one pass took
  // over 60 s.
  bool WaitForExit(int timeoutSeconds = 300);
  int ExitStatus() const { return exitStatus_; }  // exit code, or 128 + signal when killed
  // Whether the program (the launcher, then the encoder it became) was started and has not ended;
  // an ended one is reaped here, its status kept.
  bool Running() const;
  // Waits until ready() holds (true). Ends as soon as the program has ended, once the output it
  // left is read and ready() was asked a last time: false then unless that held. The limit only
  // stops the wait on a program that still runs.
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(10),
                 std::chrono::milliseconds period = std::chrono::milliseconds(1)) const;
  // Whether the companion (SetCompanion) was started and has not ended: false also once the
  // encoder ended before it started one.
  bool CompanionRunning() const;
  // As WaitUntil, for what the companion does: ends once the companion has ended (without one,
  // only at the limit).
  bool WaitForCompanion(const std::function<bool()>& ready, std::chrono::seconds limit) const;
  // For a failed wait's message: how the program ended (its exit status, or the launcher's
  // refusal) and the start and end of its output, or that it still runs.
  std::string EndReport() const;
  pid_t Pid() const { return pid_; }
  // For a test whose encoder did not end: every thread of the running encoder process (below the
  // launcher) with its name and, when gdb is installed, its stack.
  std::string ThreadReport() const;
  // Waits until standard output or standard error holds the text; false at once when the
  // program ended without printing it.
  bool WaitForOutput(const std::string& text, int timeoutSeconds = 60);

  std::string Output() const;
  std::string Log() const { return ReadWholeFile(dir_.File("log.txt")); }
  std::string Settings() const { return ReadWholeFile(dir_.File("settings.xml")); }
  const TempDir& Dir() const { return dir_; }

 private:
  void Collect(int descriptor);
  void WaitForOutputEnd() const;
  ProgramWords LaunchWords(const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment) const;

  TempDir dir_;
  pid_t pid_ = -1;
  // Set where the program is reaped, which a const wait does too (Running).
  mutable int exitStatus_ = -1;
  std::string refusal_;
  std::vector<std::string> companion_;
  std::string companionOutput_;
  bool shareTestNetwork_ = false;
  std::vector<std::pair<std::string, std::string>> binds_;  // source, path
  bool consoleEnabled_ = false;
  int console_ = -1;  // the test's end of the console socket
  mutable std::mutex mutex_;
  std::string output_;     // under the mutex
  bool outputEnded_ = false;  // under the mutex: every writer closed the pipe
  std::thread reader_;
};

// The exit status with which the launcher refuses a namespace or bind it cannot have.
inline constexpr int kLaunchRefused = 125;

// Starts the encoder, or skips the test where no private network can be entered.
#define START_ENCODER_OR_SKIP(encoder, ...) \
  if (!(encoder).Start(__VA_ARGS__)) GTEST_SKIP() << "no private network namespace: " << (encoder).Refusal()
#define START_ENCODER_EXACTLY_OR_SKIP(encoder, ...) \
  if (!(encoder).StartExactly(__VA_ARGS__)) GTEST_SKIP() << "no private network namespace: " << (encoder).Refusal()

// Settings attributes that make the file source play "clip.yuv" of the encoder's folder at its
// own size, and the writing of that clip (320 x 240 4:2:2, 25 frames at 25 fps, with its sound).
// The chain is built only around a capture device that opens.
extern const char* const kFileSourceSettings;
bool WriteFileSourceClip(const EncoderProcess& encoder);

// Runs a new encoder on copies of the ended encoder's files but its log (a service started again
// on the settings.xml its last run left) with the words after "-xml" and "-logfile", and waits up to the
// time-out for its end: false when it could not be started (why in *log) or did not end; else
// *status gets its exit status and *log its log.
bool RunOnItsSettingsAgain(const EncoderProcess& ended, const std::vector<std::string>& words, int timeoutSeconds,
                           int* status, std::string* log);

// True when the texts occur in the log in this order.
bool AppearInOrder(const std::string& log, const std::vector<std::string>& texts);
// How often the text occurs in the log, occurrences not overlapping.
int Occurrences(const std::string& log, const std::string& text);
// The log line of a picture dropped because the capture queue was full: the encoder fell behind.
inline constexpr const char* kCaptureQueueDropLine = "CAPT: DROP: Video CALL BACK: AV buffer";
// The settings attribute that has the encoder log each frame it drops or skips ("DROP: (<code>)").
inline constexpr const char* kLogDropsSetting = "EnableLogDrop=\"1\"";
// The pictures an encoder run with kLogDropsSetting logged as not sent as coded: each frame with
// a picture that it dropped (sent as a repeat of the one before) or skipped (not sent), and each
// picture its capture queue had no room for. A loaded machine leaves out more; this is what the
// run itself did.
int FramesLeftOut(const std::string& log);
// The log line of a capture start, at the end of each chain build.
inline constexpr const char* kCaptureStartedLine = "CaptureStart - SUCCESS";
// Waits until the encoder's first chain is built and no rebuild runs. "isrestarting" alone does
// not show a rebuild that is raised but not yet begun, which also refuses requests such as a
// bandwidth negotiation: a loaded machine's main loop can take a while to begin the first one.
bool WaitForFirstChain(const EncoderProcess& encoder, int controlPort);
// The number that follows the last occurrence of the key in the text; NaN when there is none.
double NumberAfterLast(const std::string& text, const std::string& key);
// The stamps of the encoder's standard-output lines holding the text ("<mark>sss.mmm: TAG: text",
// time since the program's start), in milliseconds. (The log file's dated lines join the wall
// clock's seconds to those milliseconds: differences between them are off by up to a second.)
std::vector<long> OutputStampsMs(const std::string& output, const std::string& text);
// The stamp of one such line in milliseconds; false for a line without one.
bool OutputLineStampMs(const std::string& line, long* stampMs);
// The offsets of the A/V test's "CODE: A-V" lines (encoder option -avcheck), in log order.
std::vector<int> AvCheckOffsets(const std::string& log);
