/*
 * Runs a PulseAudio daemon as a child process, points this process's environment at it and starts
 * pacat processes that play or record through it. Get checks that the programs exist, lets Start
 * bring the daemon up and keeps the object for later calls. Stop, registered with atexit after a
 * successful start, ends the daemon, restores the environment and destroys the object. Players and
 * recorders are not tracked here: the caller holds their process ids and hands them to StopClient.
 */
#include "common/PrivatePulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "common/ChildProcess.h"

namespace {

constexpr const char* kPulseaudio = "/usr/bin/pulseaudio";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kPacat = "/usr/bin/pacat";

// Never destroyed with the statics: a forked child of the test program ending through exit()
// would remove the server's folder, and its socket, under the program's feet. Stop ends it.
std::unique_ptr<PrivatePulseServer>& TheServer() {
  static auto* server = new std::unique_ptr<PrivatePulseServer>;
  return *server;
}

// A client program of the server, its output dropped, ended with the test program.
pid_t StartPulseClient(const ProgramWords& program) {
  const pid_t client = fork();
  if (client == 0) {
    // The setting survives exec. The kernel sends the signal when the thread that forked ends, not
    // only when the whole process does, so start clients from a thread that outlives their use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    program.Exec();
  }
  return client;
}

}  // namespace

PrivatePulseServer* PrivatePulseServer::Get(std::string* why) {
  if (TheServer()) return TheServer().get();
  for (const char* program : {kPulseaudio, kPactl, kPacat}) {
    if (access(program, X_OK) != 0) {
      *why = std::string(program) + " is not installed (tools/install-deps.sh installs it)";
      return nullptr;
    }
  }
  std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer());
  if (!server->Start(why)) {
    server.reset();
    return nullptr;
  }
  TheServer() = std::move(server);
  std::atexit(&PrivatePulseServer::Stop);
  return TheServer().get();
}

bool PrivatePulseServer::Start(std::string* why) {
  owner_ = getpid();
  const std::string base = folder_.Path();
  for (const char* sub : {"/home", "/runtime", "/state", "/config"}) mkdir((base + sub).c_str(), 0700);
  // Keeps the client library from starting a server of its own when a connection fails, as it may
  // while Start is still waiting.
  WriteWholeFile(base + "/client.conf", "autospawn = no\n");
  const std::pair<const char*, std::string> environment[] = {
      {"HOME", base + "/home"},
      {"XDG_RUNTIME_DIR", base + "/runtime"},
      {"XDG_CONFIG_HOME", base + "/config"},
      {"PULSE_RUNTIME_PATH", base + "/runtime"},
      {"PULSE_STATE_PATH", base + "/state"},
      {"PULSE_CLIENTCONFIG", base + "/client.conf"},
      {"PULSE_COOKIE", base + "/cookie"},
      {"PULSE_SERVER", "unix:" + base + "/native"},
  };
  // Set before the fork, so that the daemon inherits the folders and the clients started later
  // find the socket.
  for (const auto& [name, value] : environment) {
    const char* old = getenv(name);
    // A variable that was not set is remembered as the single byte \x01, since an empty string is
    // a value it could really have had. Stop unsets those and sets the others back.
    savedEnvironment_.emplace_back(name, old ? old : std::string("\x01"));
    setenv(name, value.c_str(), 1);
  }
  const std::string log = base + "/server.log";
  // With -n the default script is not read, so only the modules named by -L are loaded at start.
  // Without daemonizing, server_ is the daemon's own process id, which waitpid and kill below rely
  // on; the idle time of -1 keeps it running while no client is connected.
  const ProgramWords server(
      {kPulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--realtime=no",
       "--high-priority=no", "--disable-shm=yes", "--log-target=stderr", "-L",
       "module-native-protocol-unix socket=" + base + "/native auth-anonymous=1", "-L",
       "module-null-sink sink_name=stereo_out rate=48000 channels=2"});
  server_ = fork();
  if (server_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    server.Exec();
  }
  // 200 rounds of 50 ms give the server at least 10 s, plus the time the pactl calls take.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // waitpid has reaped the process, so its id may be reused and must not be signalled any
      // more.
      server_ = -1;
      *why = "pulseaudio ended at start: " + ReadWholeFile(log);
      return false;
    }
    // The socket file may exist before the server answers, so pactl has to get a reply as well.
    // Checking the file first saves running pactl in vain.
    if (access((base + "/native").c_str(), F_OK) == 0 && !Pactl({"info"}).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why = "pulseaudio did not come up: " + ReadWholeFile(log);
  return false;
}

void PrivatePulseServer::Stop() {
  std::unique_ptr<PrivatePulseServer>& server = TheServer();
  // A child forked by the test program that ends through exit() runs this too: the server and its
  // folder stay the program's.
  if (!server || getpid() != server->owner_) return;
  if (server->server_ > 0) {
    kill(server->server_, SIGTERM);
    // Waiting matters: the daemon must be gone before the reset below destroys folder_, where its
    // socket and state lie.
    waitpid(server->server_, nullptr, 0);
  }
  for (const auto& [name, value] : server->savedEnvironment_) {
    if (value == "\x01") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  server.reset();
}

// A command that succeeds without printing anything also gives "", so an empty result proves a
// failure only for commands that always print, such as info.
std::string PrivatePulseServer::Pactl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{kPactl};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const ChildResult result = RunProgram(folder_.Path(), words);
  return result.exited && result.status == 0 ? result.output : std::string();
}

pid_t PrivatePulseServer::StartTone(const std::string& clientName, int channels) {
  // 30 s of the tone, on every channel.
  const std::string file = folder_.File("tone" + std::to_string(channels) + ".raw");
  // The file is written once for each channel count and reused by later players. Its 1,440,000
  // frames of 16-bit samples take 5,760,000 bytes in stereo and 17,280,000 with 6 channels.
  if (access(file.c_str(), F_OK) != 0) {
    std::string samples;
    for (int f = 0; f < 48000 * 30; ++f) {
      // One period is 48 frames: frame 12 is a quarter of it, where the sine is 1 and the sample
      // 8000.
      const auto value = int16_t(std::lround(kPrivatePulseToneAmplitude * std::sin(2 * M_PI * 1000.0 * f / 48000)));
      for (int c = 0; c < channels; ++c) samples.append(reinterpret_cast<const char*>(&value), 2);
    }
    WriteWholeFile(file, samples);
  }
  return StartPulseClient({kPacat, "--playback", "--raw", "--format=s16le", "--rate=48000", "--latency-msec=50",
                           "--channels=" + std::to_string(channels),
                           channels == 6 ? "--channel-map=front-left,front-right,rear-left,rear-right,front-center,lfe"
                                         : "--channel-map=front-left,front-right",
                           "--client-name=" + clientName, "--stream-name=tone", file});
}

pid_t PrivatePulseServer::StartRecorder(const std::string& clientName, const std::string& source) {
  return StartPulseClient({kPacat, "--record", "--raw", "--format=s16le", "--rate=22050", "--channels=1",
                           "--latency-msec=50", "--device=" + source, "--client-name=" + clientName,
                           "--stream-name=recorder", "/dev/null"});
}

void PrivatePulseServer::StopClient(pid_t client) {
  // Covers the -1 of a failed fork: kill would take -1 as every process it may signal, and 0 as
  // the caller's own process group.
  if (client <= 0) return;
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
}
