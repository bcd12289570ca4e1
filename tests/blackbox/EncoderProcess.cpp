/*
 * Runs the encoder for a test in a temporary folder of its own and gives access to its console,
 * output and end. Start and StartExactly fork the launcher, and a reader thread gathers the output
 * under mutex_ until the pipe ends. Running reaps the process and keeps its exit status; the waits
 * are built on it, so they stop early when the encoder ends. Companion, binds and console have to
 * be chosen before the start, which reads them once. The free functions at the end pick counts,
 * stamps and numbers out of logs and output.
 */
#include "EncoderProcess.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "TestClipPattern.h"
#include "common/ChildProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/PrivateLaunchProbe.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"

namespace {

// Decoders on loopback over plain UDP, no machine restart, no transport log in the file-system root.
const char* const kSafeSettings =
    "DecoderIP=\"127.0.0.1\" DecoderIP2=\"127.0.0.1\" UseMPUDP=\"0\" EnableReboot=\"0\" LOG=\"0\"";

}  // namespace

// extraSettings holds name="value" pairs, which go into the same element behind the fixed ones.
EncoderProcess::EncoderProcess(const std::string& extraSettings) {
  WriteWholeFile(dir_.File("settings.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n<KV_HD_ENCODER " +
                                                std::string(kSafeSettings) + " " + extraSettings +
                                                " />\r\n</root>\r\n");
}

// The kill comes before the join: the reader ends only when the writing ends of the pipe are
// closed. The join itself is needed because destroying a joinable std::thread terminates the
// program.
EncoderProcess::~EncoderProcess() {
  if (pid_ > 0 && exitStatus_ < 0) {
    kill(pid_, SIGKILL);
    WaitForExit(60);
  }
  if (reader_.joinable()) reader_.join();
  if (console_ >= 0) close(console_);
}

// The settings and log files are always named here; StartExactly passes only the words it is
// given.
bool EncoderProcess::Start(const std::vector<std::string>& extraArguments) {
  std::vector<std::string> arguments = {"-xml", dir_.File("settings.xml"), "-logfile", dir_.File("log.txt")};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  return StartExactly(arguments);
}

// Returns false when nothing was started, with the reason in refusal_ if the network or the
// launcher refuses. True means only that the fork was reached: a launcher that fails later shows
// in the exit status.
bool EncoderProcess::StartExactly(const std::vector<std::string>& arguments,
                                  const std::vector<std::pair<std::string, std::string>>& environment) {
  if (shareTestNetwork_ && !InPrivateNetwork()) {
    refusal_ = PrivateNetworkRefusal();
    return false;
  }
  // The launcher's own check, once: where it would refuse, every start skips with its reason
  // instead of waiting for an encoder that never runs.
  if (!PrivateLaunchAvailable(&refusal_)) return false;
  // Built before the fork, because another thread may hold the allocator's lock at that moment and
  // the child could then wait for it forever.
  const ProgramWords launch = LaunchWords(arguments, environment);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  int consoleEnds[2] = {-1, -1};
  // A socket pair rather than a pipe: a write after the encoder ended fails without SIGPIPE.
  if (consoleEnabled_ && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, consoleEnds) != 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Nothing here allocates: the launcher sets up the namespaces in a process of its own.
    if (chdir(dir_.Path().c_str()) != 0) _exit(126);
    // Both socket ends close on exec, but the copy that dup2 makes does not, so the encoder keeps
    // only its standard input.
    if (consoleEnds[0] >= 0) dup2(consoleEnds[0], STDIN_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    launch.Exec();
  }
  // As long as the parent held this writing end, the reader would never meet the pipe's end.
  close(pipeEnds[1]);
  if (consoleEnds[0] >= 0) {
    close(consoleEnds[0]);
    console_ = consoleEnds[1];
  }
  // The descriptor is copied into the thread, since pipeEnds is gone when this function returns.
  // Collect closes it.
  reader_ = std::thread([this, descriptor = pipeEnds[0]] { Collect(descriptor); });
  return true;
}

// Sends all of the text, as one send may take only a part of it. MSG_NOSIGNAL turns a write to an
// ended encoder into a false result instead of a signal that would end the test program.
bool EncoderProcess::Console(const std::string& text) {
  if (console_ < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = send(console_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n <= 0) return false;
    written += size_t(n);
  }
  return true;
}

// Waits until the file appears or the log gains a refusal for it. Refusals are counted before the
// line is sent, so an older one for the same name is not taken for the answer. The file must not
// exist beforehand, since its presence alone counts as stored.
bool EncoderProcess::ConsoleStore(const std::string& line, const std::string& file) {
  const std::string refusal = "No preview to store as " + file;
  const int refusalsBefore = Occurrences(Log(), refusal);
  if (!Console(line + "\n")) return false;
  const std::string path = dir_.File(file);
  bool stored = false;
  // The result of the wait is not needed: stored keeps the last look at the file and stays false
  // after a time-out.
  WaitUntil(
      [&] {
        stored = access(path.c_str(), F_OK) == 0;
        return stored || Occurrences(Log(), refusal) > refusalsBefore;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  return stored;
}

// Takes effect at the next start, where LaunchWords reads it. CompanionRunning finds the process
// number beside the output file, under the same name with .pid added.
void EncoderProcess::SetCompanion(const std::vector<std::string>& words, const std::string& outputFile) {
  companion_ = words;
  companionOutput_ = dir_.File(outputFile);
}

// The launcher's words: the namespaces, binds and companion, then the encoder with its words;
// the environment given.
ProgramWords EncoderProcess::LaunchWords(const std::vector<std::string>& arguments,
                                         const std::vector<std::pair<std::string, std::string>>& environment) const {
  std::vector<std::string> words = {PrivateLaunchProgram()};
  if (!shareTestNetwork_) words.push_back("--own-network");
  for (const auto& [source, path] : binds_) words.insert(words.end(), {"--bind", source, path});
  // The number of words goes ahead of the companion's own, so the launcher can tell where they
  // end: two words give --companion, the output file, 2 and then the two.
  if (!companion_.empty()) {
    words.insert(words.end(), {"--companion", companionOutput_, std::to_string(companion_.size())});
    words.insert(words.end(), companion_.begin(), companion_.end());
  }
  words.insert(words.end(), {"--", EncoderProgram()});
  words.insert(words.end(), arguments.begin(), arguments.end());
  ProgramWords launch(words);
  for (const auto& [name, value] : environment) launch.SetEnvironment(name, value);
  return launch;
}

// Runs on the reader thread. The lock is taken for the append and not for the read, which may
// block for long while the test asks for Output.
void EncoderProcess::Collect(int descriptor) {
  char chunk[4096];
  ssize_t got;
  while ((got = read(descriptor, chunk, sizeof(chunk))) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, size_t(got));
  }
  close(descriptor);
  std::lock_guard<std::mutex> lock(mutex_);
  outputEnded_ = true;
}

namespace {

// The processes the process started, from the kernel's list of each of its threads' children.
std::vector<pid_t> ChildProcesses(pid_t parent) {
  std::vector<pid_t> children;
  // With an error code a process that has just ended gives an empty list, where the other form of
  // the iterator would throw.
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream list(ReadWholeFile(task.path().string() + "/children"));
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// A one-line /proc file without its line end.
std::string ProcLine(const std::string& path) {
  std::string line = ReadWholeFile(path);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

// Tells where each thread of the encoder waits, for a test that found it stuck. The forked process
// is the launcher, so the search goes down the tree of its children until a process is named
// "encoder".
std::string EncoderProcess::ThreadReport() const {
  if (pid_ <= 0 || exitStatus_ >= 0) return "no encoder runs\n";
  std::vector<pid_t> pending = {pid_};
  pid_t encoder = 0;
  while (!pending.empty() && encoder == 0) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (ProcLine("/proc/" + std::to_string(pid) + "/comm") == "encoder") encoder = pid;
    for (pid_t child : ChildProcesses(pid)) pending.push_back(child);
  }
  if (encoder == 0) return "no encoder process below the launcher\n";
  std::string report = "threads of encoder process " + std::to_string(encoder) + ":\n";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(encoder) + "/task", error)) {
    const std::string path = task.path().string();
    report += "  " + task.path().filename().string() + " " + ProcLine(path + "/comm") + " waits in " +
              ProcLine(path + "/wchan") + "\n";
  }
  // Only the first debugger found is used. Without one the report still has the kernel's wait
  // place for each thread.
  for (const char* gdb : {"/usr/bin/gdb", "/bin/gdb"}) {
    if (access(gdb, X_OK) != 0) continue;
    const ChildResult stacks =
        RunProgram(dir_.Path(), ProgramWords({gdb, "-batch", "-p", std::to_string(encoder), "-ex", "thread apply all bt"}));
    report += stacks.output;
    break;
  }
  return report;
}

// Once the process is reaped its number may belong to another one, so nothing is sent then.
void EncoderProcess::Signal(int signalNumber) {
  if (pid_ > 0 && exitStatus_ < 0) kill(pid_, signalNumber);
}

// Interrupts the encoder once ready() holds and the grace time has passed. An encoder that ended
// by itself also gives true; false means that the limit passed, and then no signal is sent. It
// does not wait for the end, which is left to WaitForExit.
bool EncoderProcess::EndOnce(const std::function<bool()>& ready, std::chrono::seconds limit,
                             std::chrono::milliseconds grace) {
  const bool readyOrEnded = Eventually([&] { return !Running() || ready(); }, limit, std::chrono::milliseconds(50));
  if (!readyOrEnded) return false;
  if (!Running()) return true;
  std::this_thread::sleep_for(grace);
  Signal(SIGINT);
  return true;
}

// Reaps the process when it has ended, which works only once, so the status is kept for later
// calls. An end by a signal is stored as a shell shows it: signal 9 gives 128 + 9 = 137.
bool EncoderProcess::Running() const {
  if (pid_ <= 0 || exitStatus_ >= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

namespace {

// After its end, the program's output is read to the pipe's end; a process it left running with
// the pipe open (a companion being told to end) is given this long to close it.
constexpr std::chrono::seconds kOutputAfterEnd{5};

}  // namespace

// True if ready() came to hold within the limit. When the encoder ends first, its last lines may
// still be in the pipe, so ready() is asked once more after the reader has taken them.
bool EncoderProcess::WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit,
                               std::chrono::milliseconds period) const {
  const bool readyOrEnded = Eventually([&] { return ready() || !Running(); }, limit, period);
  if (!readyOrEnded) return false;
  if (Running()) return true;  // ready() held
  WaitForOutputEnd();
  return ready();
}

// False if nothing was started or the time ran out. After true, both the exit status and the
// output are there to read.
bool EncoderProcess::WaitForExit(int timeoutSeconds) {
  if (pid_ <= 0) return false;
  if (!Eventually([this] { return !Running(); }, std::chrono::seconds(timeoutSeconds))) return false;
  WaitForOutputEnd();
  return true;
}

// The program may be reaped before the reader has taken what it wrote last from the pipe: this
// waits until the reader has met the pipe's end.
void EncoderProcess::WaitForOutputEnd() const {
  // The result is ignored: after the five seconds the callers go on with the output gathered so
  // far. The lock is held for each look only, so Collect can still finish.
  Eventually(
      [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return outputEnded_;
      },
      kOutputAfterEnd);
}

bool EncoderProcess::CompanionRunning() const {
  if (companion_.empty() || pid_ <= 0) return false;
  std::istringstream file(ReadWholeFile(companionOutput_ + ".pid"));
  // Without a readable number the companion counts as running for as long as the encoder or its
  // launcher does.
  pid_t companion = 0;
  // The launcher writes the file before it becomes the encoder.
  if (!(file >> companion) || companion <= 0) return Running();
  // An ended companion is reaped by whoever took it over from the encoder, or stays a zombie.
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(companion) + "/stat");
  // The name stands in parentheses and may hold spaces or a parenthesis itself, so the last one is
  // searched. In "71 (cat) Z 1" it is at index 7 and the state at 9. An ended and reaped process
  // has no such file, which gives false.
  const size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z';
}

// The companion may finish its work and end between two looks, so ready() is asked once more after
// the wait and decides the result.
bool EncoderProcess::WaitForCompanion(const std::function<bool()>& ready, std::chrono::seconds limit) const {
  if (companion_.empty()) return Eventually(ready, limit, std::chrono::milliseconds(20));
  return Eventually([&] { return ready() || !CompanionRunning(); }, limit, std::chrono::milliseconds(20)) && ready();
}

std::string EncoderProcess::EndReport() const {
  if (pid_ <= 0) return "the encoder was not started\n";
  if (Running()) return "the encoder still runs\n";
  WaitForOutputEnd();
  // Its first lines hold a refusal of its start, its last ones how it ended.
  constexpr size_t kFirstOutput = 1500, kLastOutput = 3000;
  std::string output = Output();
  // The two parts make 4500 characters: of an output of 6000, the 1500 in the middle give way to
  // the dots.
  if (output.size() > kFirstOutput + kLastOutput) {
    output = output.substr(0, kFirstOutput) + "\n...\n" + output.substr(output.size() - kLastOutput);
  }
  const std::string how = exitStatus_ == kLaunchRefused ? " (the launcher refused to start it)" : "";
  return "the encoder ended with exit status " + std::to_string(exitStatus_) + how + "; its last output:\n" + output +
         "\n";
}

// Searches the output from its beginning, so a text printed before this call is found at once.
bool EncoderProcess::WaitForOutput(const std::string& text, int timeoutSeconds) {
  return WaitUntil([&] { return Output().find(text) != std::string::npos; }, std::chrono::seconds(timeoutSeconds));
}

// Returns a copy, because the reader thread may append as soon as the lock is released.
std::string EncoderProcess::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// The clip has a relative name: the child changes to its folder before it runs, and
// WriteFileSourceClip puts the clip there.
const char* const kFileSourceSettings =
    "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"3200240\" video_rate=\"25000\" file422=\"1\" "
    "video_bits=\"8\"";

bool WriteFileSourceClip(const EncoderProcess& encoder) {
  ClipShape shape;
  shape.width = 320;
  shape.height = 240;
  shape.frames = 25;
  std::string reason;
  return WriteClipFiles(shape, encoder.Dir().File("clip"), &reason);
}

// Runs a second encoder in a folder of its own with copies of the first one's files, and returns
// whether it ended in time. The log is not copied, so *log holds only the second run. If copying
// or starting fails, *log gets the reason and *status is not touched.
bool RunOnItsSettingsAgain(const EncoderProcess& ended, const std::vector<std::string>& words, int timeoutSeconds,
                           int* status, std::string* log) {
  EncoderProcess again;
  // Its files (the settings, and the clips a file source plays) but the log.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ended.Dir().Path(), error)) {
    if (!entry.is_regular_file() || entry.path().filename() == "log.txt") continue;
    // Overwriting is needed because the constructor of the new process has already written a
    // settings.xml.
    std::filesystem::copy_file(entry.path(), again.Dir().File(entry.path().filename().string()),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      *log = "cannot copy " + entry.path().string() + ": " + error.message();
      return false;
    }
  }
  if (!again.Start(words)) {
    *log = again.Refusal();
    return false;
  }
  const bool done = again.WaitForExit(timeoutSeconds);
  *status = again.ExitStatus();
  *log = again.Log();
  return done;
}

// Each search begins behind the match before it, so a text listed twice must appear twice. An
// empty list is always in order.
bool AppearInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t from = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, from);
    if (found == std::string::npos) return false;
    from = found + text.size();
  }
  return true;
}

// Waits first for the log line of the capture start, then for the control port to report that no
// restart is under way; together this takes up to 40 seconds.
bool WaitForFirstChain(const EncoderProcess& encoder, int controlPort) {
  return encoder.WaitUntil([&] { return encoder.Log().find(kCaptureStartedLine) != std::string::npos; },
                           std::chrono::seconds(30)) &&
         encoder.WaitUntil([&] { return ControlResult(controlPort, "isrestarting") == "0"; }, std::chrono::seconds(10));
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The text must not be empty,
// since the search moves on by its length.
int Occurrences(const std::string& log, const std::string& text) {
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// The first count includes the lines with code 0, so these are taken off again. Three DROP lines,
// one of them with code 0, and two queue lines give 3 - 1 + 2 = 4.
int FramesLeftOut(const std::string& log) {
  // Code 0 is a frame that came without a picture (a lost signal): no picture is left out.
  return Occurrences(log, "DROP: (") - Occurrences(log, "DROP: (0)") + Occurrences(log, kCaptureQueueDropLine);
}

// Reads the number behind the last place of the key. Without the key the result is NaN, which
// fails every ordered comparison; a key with no number behind it gives 0.
double NumberAfterLast(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Skips the first character of the line, whatever it is, and reads seconds and milliseconds:
// "[12.345:" gives 12345. The part behind the dot is taken as a whole number, so it needs its
// leading zeros. On failure *stampMs is unchanged.
bool OutputLineStampMs(const std::string& line, long* stampMs) {
  unsigned seconds = 0;
  unsigned millis = 0;
  if (line.size() <= 1 || sscanf(line.c_str() + 1, "%u.%u:", &seconds, &millis) != 2) return false;
  *stampMs = long(seconds) * 1000L + long(millis);
  return true;
}

// Gives the stamps of the lines holding the text, in output order; a matching line without a stamp
// is passed over.
std::vector<long> OutputStampsMs(const std::string& output, const std::string& text) {
  std::vector<long> stamps;
  std::istringstream lines(output);
  long stamp = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos && OutputLineStampMs(line, &stamp)) stamps.push_back(stamp);
  }
  return stamps;
}

// The pattern demands a sign, and std::stoi accepts both: "A-V -12 (A:100 V:112)" behind the
// line's fixed beginning gives -12.
std::vector<int> AvCheckOffsets(const std::string& log) {
  std::vector<int> offsets;
  const std::regex line("MAIN: CODE: A-V ([-+][0-9]+) \\(A:[0-9]+ V:[0-9]+\\)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    offsets.push_back(std::stoi((*it)[1].str()));
  }
  return offsets;
}
