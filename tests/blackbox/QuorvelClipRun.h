// A writer program posting the test clip over the Quorvel link beside a real encoder, with the
// receiver decoding what arrives, and the checks every such run shares: what arrives decodes
// whole and comes in order (stamps rising, clip numbers never going back, within the clip) and,
// with the A/V test, the clip's flash and click line up within a frame.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class EncoderProcess;

struct QuorvelClipRun {
  std::string writer;  // the writer program
  int width = 1280;
  int height = 720;
  int frames = 100;
  double psnrMinimum = 30.0;
  // The writer's shell command (its words quoted) instead of the writer program's own
  // "--pack P --range R --size W H --fps 25 --frames N --wait 30 --go-file go", which holds the
  // clip's first picture until capture runs in its format and then plays the clip: every picture
  // it prints as posted ("POSTED <n>") must then arrive, but for those the encoder logged as left
  // out.
  std::string writerCommand{};
  std::string pack{};     // the writer's --pack option; empty for none (its default)
  std::string range{};    // the writer's --range option (full, narrow); empty for none (full)
  bool avCheck = false;   // runs the encoder with -avcheck and checks its "CODE: A-V" lines
  // More settings attributes and receiver arguments (quoted), and the encoder's longest run in
  // tenths of a second: the run ends sooner, a second after the writer has printed writerEnd and
  // the receiver has decoded the last picture it posted. The longest run only ends a run that
  // hangs: a sanitized writer of 1080p pictures on a busy two-processor machine took over 30 s for
  // three seconds of clip, and an end by the clock then cut its last pictures off.
  std::string extraSettings{};
  std::string receiverArguments{};
  int ttl = 1200;
  std::string writerEnd = "DONE\n";  // what the writer prints last (the writer programs' "DONE")
  int videoBlocks = 4;  // the encoder's picture slots
  // For a writer that prints no "POSTED <n>" lines (a host's command): at least this many
  // different clip frames decoded (the order is checked in any case).
  int clipFramesMinimum = 10;
  // A host's command made by HostWithPluginLog: the plug-in logs what it could not post, and
  // every clip frame from the first that arrived to the clip's last arrives but for those the
  // plug-in or the encoder logged as left out (instead of clipFramesMinimum).
  bool pluginLogged = false;
  // When set, the writer starts only once the encoder's log holds this text.
  std::string writerAfter{};
  // When set, a file "go" appears in the encoder's folder once the encoder's log holds this text
  // (for a writer command that holds its frames until then).
  std::string goFileAfter{};
  // Files bound over paths in the private mount namespace of the encoder and the writer (source,
  // path), e.g. to hide a library from the writer.
  std::vector<std::pair<std::string, std::string>> binds{};
};

// Capture has started in the format of the writer's pictures: the last capture start asked for a
// picture range (the settings' own format has none: "N/A") and succeeded, no format change coming
// between. A writer that holds its clip (--go-file) may play it from then on.
bool WritersCaptureStarted(const std::string& log);

// The clip frames the writer programs printed as posted ("POSTED <n>").
std::set<long long> PostedClipFrames(const std::string& written);

// A shell command line (ending in "; ") that waits until the encoder's log holds the text, polling
// it (the shell has no other way to hear of it) for at most 30 s.
std::string ShellWaitForLogText(const EncoderProcess& encoder, const std::string& text);

// The writer programs print "DONE" after their last picture (writerEnd). Once the writer's output
// file in the encoder's folder holds it (and the encoder's log the text, when one is given), the
// encoder gets a second to send what it still holds and a SIGINT, which ends it as its pass limit
// would. A writer that falls behind on a loaded machine gets until that limit; an encoder that has
// ended is left alone. False when the limit passed before the writer was done.
bool EndOnceTheWriterIsDone(EncoderProcess& encoder, int passLimitTenths, const std::string& writerFile = "writer.txt",
                            const std::string& logText = "", const std::string& writerEnd = "DONE\n");

// The host's shell command (its words quoted) run in a mount namespace of its own where the
// folder "tmp" of the encoder's folder (the command's working folder) is /tmp, holding the
// plug-in's log file ("tmp/quorlog.txt": the plug-in writes it when it exists). Folders under /tmp
// the host needs (a sound server's, and the build tree's) stay where they were; firstMounts
// (commands each ending in "&& ") run before.
std::string HostWithPluginLog(const std::string& hostCommand, const std::vector<std::string>& keptFolders,
                              const std::string& firstMounts = "");

// The clip frames the plug-in's log shows as rendered and never posted: a render with no free
// picture slot or no link, a picture the encoder had not read the last one before ("Not sent"), a
// frame its GPU packer gave up, frames dropped from its queue (a new playback, the queue's
// growth limit).
int PluginFramesLeftOut(const std::string& pluginLog);

// Runs the encoder and the writer, then checks with gtest assertions and hands the ended encoder
// (its folder holds "writer.txt" and the receiver's files) to more; skips without a private
// network.
void RunQuorvelClipAndCheck(const QuorvelClipRun& run, const std::function<void(EncoderProcess&)>& more = nullptr);
