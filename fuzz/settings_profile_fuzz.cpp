// settings.xml and its backup are files that a web front end, an editor, a crash or a mistyped
// -xml path may leave holding anything. The profile's load reads both whole, checks the store
// marks, falls back to the backup and keeps what did not load: whatever the two files hold,
//   - a file that holds no settings, no XML document or another kind of XML document (or a
//     backup that is such a file), is refused and neither file changes, nor does anything appear
//     beside them;
//   - otherwise the bytes of a settings file that did not load (damaged, or too short to hold a
//     document) are in settings.xml.damaged when the load ends; a file that loads is kept there
//     whole too when the profile did not take it as it is (stored, it would not load back as
//     settings), else nothing is there;
//   - a close without any write leaves files that the next load takes as settings (a file the
//     profile took never turns into one the next start refuses);
//   - and a value written then reaches a settings file that the next load finds sound and reads
//     back, as it does the backup written at close.
//
// Input: byte 0 holds the switches (bit 0: no settings file, bit 1: no backup, bit 2: the
// layout); bytes 1 and 2 the length of the settings file's bytes (little-endian, cut at the
// input's end); then those bytes, and the backup's bytes after them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "FuzzScratchFolder.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlFileStore.h"
#include "framework/xml/XmlProfile.h"
#include "framework/xml/XmlSettingsText.h"

namespace {

constexpr const char* kSection = "KV_HD_ENCODER";
const char* const kValue = "fuzz & <value>";

const std::string& Folder() { return FuzzScratchFolder("settings_fuzz"); }

// The file's bytes; "<missing>" when it cannot be opened.
std::string FileBytes(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  std::string bytes;
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), file)) > 0) bytes.append(block, got);
  fclose(file);
  return bytes;
}

void Place(const std::string& path, bool present, const uint8_t* bytes, size_t length) {
  unlink(path.c_str());
  if (!present) return;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes, 1, length, file) != length || fclose(file) != 0) std::abort();
}

// A file that holds no settings: no XML document, or another kind of XML document.
bool Foreign(const std::string& bytes) {
  return bytes != "<missing>" && (XmlClassifyStart(bytes.data(), bytes.size()) == XmlTextStart::kOther ||
                                  !XmlIsSettingsText(bytes.data(), bytes.size(), kSection, nullptr, 0));
}

bool LoadsSound(const std::string& path) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  return document.GetError(nullptr) == 0 && document.IsComplete();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet || size < 3) return 0;
  const bool settingsPresent = (data[0] & 1) == 0;
  const bool backupPresent = (data[0] & 2) == 0;
  const bool layout = (data[0] & 4) != 0;
  const size_t settingsLength = std::min<size_t>(size_t(data[1]) | size_t(data[2]) << 8, size - 3);
  const std::string settings = Folder() + "/settings.xml";
  const std::string backup = settings + ".bak";
  const std::string kept = settings + ".damaged";
  Place(settings, settingsPresent, data + 3, settingsLength);
  Place(backup, backupPresent, data + 3 + settingsLength, size - 3 - settingsLength);
  unlink(kept.c_str());
  unlink((backup + ".damaged").c_str());
  const std::string settingsBefore = FileBytes(settings);
  const std::string backupBefore = FileBytes(backup);
  // A file as short as kXmlSmallestFile loads as no document at all (a sound, empty one).
  const bool settingsLoad = settingsBefore != "<missing>" && settingsBefore.size() > size_t(kXmlSmallestFile) &&
                            LoadsSound(settings);

  XmlProfile profile(settings.c_str(), kSection, layout);
  profile.Load();
  if (Foreign(settingsBefore) || Foreign(backupBefore)) {
    Check(profile.Refused() && !profile.HasDocument());
    Check(profile.SetString(kSection, "Fuzz", kValue) == 0);
    profile.Unload(true);
    Check(FileBytes(settings) == settingsBefore && FileBytes(backup) == backupBefore);
    Check(FileBytes(kept) == "<missing>");
    return 0;
  }
  Check(!profile.Refused() && profile.HasDocument());
  const bool markup = settingsBefore != "<missing>" &&
                      XmlClassifyStart(settingsBefore.data(), settingsBefore.size()) == XmlTextStart::kMarkup;
  const std::string keptBytes = FileBytes(kept);
  if (markup && !settingsLoad) {
    Check(keptBytes == settingsBefore);
  } else {
    Check(keptBytes == "<missing>" || (markup && keptBytes == settingsBefore));
  }
  profile.Unload(true);
  profile.Load();
  Check(!profile.Refused() && profile.HasDocument());

  Check(profile.SetString(kSection, "Fuzz", kValue) == 1);
  char value[64] = "";
  profile.GetString(kSection, "Fuzz", "", value, sizeof(value));
  Check(strcmp(value, kValue) == 0);
  profile.Unload(true);
  Check(LoadsSound(settings));
  // The backup a close writes is the document the next load reads.
  if (FileBytes(backup) != backupBefore) Check(LoadsSound(backup));

  XmlProfile again(settings.c_str(), kSection, layout);
  again.Load();
  Check(again.HasDocument());
  value[0] = 0;
  again.GetString(kSection, "Fuzz", "", value, sizeof(value));
  Check(strcmp(value, kValue) == 0);
  again.Unload(false);
  return 0;
}
