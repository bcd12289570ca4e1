// The script file of the fake cards (README.md).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "FakeDeckLink.h"

namespace fakedl {
namespace {

// Base 0 lets a script write decimal, "0x1000" (4096) or octal "010" (8). The whole text must be a
// number, so "12x" fails, and a failure leaves *value alone.
bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 0);
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// A four-letter code, "_" standing for a space ("pal_").
bool ParseMode(const std::string& text, BMDDisplayMode* mode) {
  if (text.size() != 4) return false;
  char letters[5];
  for (int i = 0; i < 4; ++i) letters[i] = text[size_t(i)] == '_' ? ' ' : text[size_t(i)];
  letters[4] = '\0';
  *mode = DeckLinkFourCC(letters);
  // Listed-only modes pass too, so a script can name them. A code in neither list is refused,
  // though *mode has been written by then.
  return FindMode(*mode) != nullptr;
}

bool ParseConnection(const std::string& text, BMDVideoConnection* connection) {
  static const std::pair<const char*, BMDVideoConnection> kNames[] = {
      {"SDI", bmdVideoConnectionSDI},           {"HDMI", bmdVideoConnectionHDMI},
      {"Optical-SDI", bmdVideoConnectionOpticalSDI}, {"Component", bmdVideoConnectionComponent},
      {"Composite", bmdVideoConnectionComposite}, {"S-Video", bmdVideoConnectionSVideo}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *connection = value;
      return true;
    }
  }
  return false;
}

// "key=value" split; value empty for a bare word.
void SplitOption(const std::string& word, std::string* key, std::string* value) {
  // Only the first "=" splits. Without one, equals is npos and substr gives the whole word as the
  // key.
  const size_t equals = word.find('=');
  *key = word.substr(0, equals);
  *value = equals == std::string::npos ? "" : word.substr(equals + 1);
}

// An empty text gives no parts and a trailing separator adds none, but "a,,b" gives an empty part
// in the middle, which the callers' parsers refuse.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// Returns whether the word was understood. The flag lines set the field and return true in one
// expression: an assignment of true is its own result, one of false is negated.
bool ParseCardOption(const std::string& word, FakeCard* card) {
  std::string key, value;
  SplitOption(word, &key, &value);
  int64_t number = 0;
  if (key == "id") return ParseNumber(value, &card->persistentId);
  if (key == "noid") return !(card->hasPersistentId = false);
  if (key == "channels") return ParseNumber(value, &card->maxChannels);
  if (key == "detect") return (card->formatDetection = true);
  if (key == "busy") return (card->busy = true);
  if (key == "nostatus") return !(card->hasStatus = false);
  if (key == "nolock") return !(card->statusLocksSignal = false);
  if (key == "noattributes") return !(card->hasAttributes = false);
  if (key == "dual") return (card->dualLink = true);
  if (key == "quad") return (card->quadLink = true);
  if (key == "hdr") return (card->hdr = true);
  // The comparison turns the assigned constant into the bool result.
  if (key == "usb") return (card->deviceInterface = bmdDeviceInterfaceUSB) != 0;
  if (key == "switchfails") return (card->switchFails = true);
  if (key == "override-wrong") return (card->overrideReadsWrong = true);
  // Codes are appended, so a second "modes=" adds to the first.
  if (key == "modes") {
    for (const std::string& code : SplitList(value, ',')) {
      BMDDisplayMode mode = 0;
      if (!ParseMode(code, &mode)) return false;
      card->modes.push_back(mode);
    }
    return true;
  }
  (void)number;
  return false;
}

// Shared by the "input" line and the "mode" event, so both describe a signal with the same words.
bool ParseSignalOption(const std::string& key, FakeSignal* signal) {
  if (key == "rgb") return (signal->rgb = true);
  if (key == "3d") return (signal->dual3d = true);
  return false;
}

bool ParseInputOption(const std::string& word, FakeInput* input) {
  std::string key, value;
  SplitOption(word, &key, &value);
  int64_t number = 0;
  // Without this option the mode stays 0, an input with nothing connected.
  if (key == "signal") return ParseMode(value, &input->signal.mode);
  if (ParseSignalOption(key, &input->signal)) return true;
  if (key == "delay") {
    if (!ParseNumber(value, &number) || number < 0 || number > 60000) return false;
    input->firstFrameDelayMs = int(number);
    return true;
  }
  if (key == "nocallbacks") return (input->noCallbacks = true);
  if (key == "enablefails") {
    // The bare word makes every enable call fail; "enablefails=2" lets two succeed first. The
    // assigned 0 would read as false, hence the comparison.
    if (value.empty()) return (input->enableSucceeds = 0) == 0;
    if (!ParseNumber(value, &number) || number < 0 || number > 1000000) return false;
    input->enableSucceeds = int(number);
    return true;
  }
  if (key == "startfails") return (input->startFails = true);
  if (key == "bigaudio") return (input->oversizedFirstAudio = true);
  if (key == "dropframe") return (input->dropFrame = true);
  if (key == "noext") return (input->noExtension = true);
  if (key == "noright") return (input->noRightEye = true);
  // The kinds add up as bits: "rp188,serial" gives 1 | 8 = 9.
  if (key == "timecode") {
    for (const std::string& kind : SplitList(value, ',')) {
      if (kind == "rp188") input->timecodes |= kFakeRp188;
      else if (kind == "vitc") input->timecodes |= kFakeVitc;
      else if (kind == "vitc2") input->timecodes |= kFakeVitc2;
      else if (kind == "serial") input->timecodes |= kFakeSerial;
      else return false;
    }
    return true;
  }
  if (key == "vanc") {
    for (const std::string& packet : SplitList(value, ';')) {
      const std::vector<std::string> fields = SplitList(packet, ':');
      int64_t v[4];
      if (fields.size() != 4) return false;
      for (int i = 0; i < 4; ++i) {
        if (!ParseNumber(fields[size_t(i)], &v[i]) || v[i] < 0) return false;
      }
      // The first two bounds are what uint8_t holds, so the casts below lose nothing.
      if (v[0] > 255 || v[1] > 255 || v[2] > 0xFFFF || v[3] > 4096) return false;
      input->vanc.push_back(FakeAnc{uint8_t(v[0]), uint8_t(v[1]), uint32_t(v[2]), uint32_t(v[3])});
    }
    return true;
  }
  return false;
}

// Reads what follows "at": the frame, the kind and the kind's own words, as in "100 skip 5".
// Events join the timeline in script order, without sorting, and only once the whole line has been
// read.
bool ParseEvent(std::istringstream& words, FakeInput* input) {
  std::string at, kind;
  FakeEvent event;
  int64_t frame = 0;
  if (!(words >> at >> kind) || !ParseNumber(at, &frame) || frame < 0) return false;
  event.atFrame = uint64_t(frame);
  if (kind == "loss") {
    event.kind = FakeEventKind::kLoss;
  } else if (kind == "return") {
    event.kind = FakeEventKind::kReturn;
  } else if (kind == "skip") {
    std::string count;
    int64_t n = 0;
    if (!(words >> count) || !ParseNumber(count, &n) || n < 1 || n > 1000000) return false;
    event.kind = FakeEventKind::kSkip;
    event.count = uint64_t(n);
  } else if (kind == "mode") {
    std::string code;
    if (!(words >> code) || !ParseMode(code, &event.signal.mode)) return false;
    event.kind = FakeEventKind::kModeChange;
    std::string word;
    // Takes every word left on the line, so the check for leftover words below matters to the
    // other kinds only.
    while (words >> word) {
      if (word == "nocallback") event.callback = false;
      else if (!ParseSignalOption(word, &event.signal)) return false;
    }
  } else {
    return false;
  }
  std::string rest;
  if (words >> rest) return false;
  input->timeline.push_back(event);
  return true;
}

}  // namespace

// Reads one command per line. An "input" belongs to the last card above it and an "at" to the last
// input of that card, so the order of lines matters. The first bad line ends the reading, and
// *cards then holds what was read so far.
bool FakeDeckLinkLoadScript(const std::string& path, std::vector<FakeCard>* cards, std::string* reason) {
  std::ifstream file(path);
  if (!file) {
    *reason = "cannot read " + path;
    return false;
  }
  // Reached only once the file is open: an unreadable path leaves the caller's cards as they were.
  cards->clear();
  std::string line;
  // Blank and comment lines count too, so the number in the reason is the line of the file.
  for (int number = 1; std::getline(file, line); ++number) {
    const size_t hash = line.find('#');
    // The cut comes before any quotes are read, so a model name can't contain "#".
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string command;
    if (!(words >> command)) continue;
    bool ok = true;
    if (command == "version") {
      std::string value;
      int64_t version = 0;
      ok = (words >> value) && ParseNumber(value, &version);
      // Takes effect at once rather than through *cards, and stays set even if a later line fails.
      if (ok) FakeDeckLinkSetVersion(version);
    } else if (command == "card") {
      FakeCard card;
      std::string model;
      // A quoted model may hold spaces, as in "Test Card"; without quotes it is one word. The
      // model is required, and options come after it.
      ok = bool(words >> std::quoted(model));
      card.model = model;
      std::string word;
      while (ok && words >> word) ok = ParseCardOption(word, &card);
      cards->push_back(card);
    } else if (command == "input") {
      FakeInput input;
      std::string connection, word;
      // The test for an empty list comes first because back() needs a card to exist.
      ok = !cards->empty() && (words >> connection) && ParseConnection(connection, &input.connection);
      while (ok && words >> word) ok = ParseInputOption(word, &input);
      if (ok) cards->back().inputs.push_back(input);
    } else if (command == "at") {
      // The event goes straight into the stored input, so both lists are checked before back() is
      // called on them.
      ok = !cards->empty() && !cards->back().inputs.empty() && ParseEvent(words, &cards->back().inputs.back());
    } else {
      ok = false;
    }
    if (!ok) {
      *reason = path + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace fakedl
