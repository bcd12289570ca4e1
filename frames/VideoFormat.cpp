/*
 * Builds the texts that describe a video format, and clamps, classifies and compares its codes.
 * The short and the full text start from one common piece, size, scan letters and rate, and append
 * the names of the codes. The mode text goes its own way: it tries a fixed name for the format,
 * then a name for the size, then plain numbers. Code names come from tables indexed by the code,
 * with a fallback text for codes outside them.
 */
#include "frames/VideoFormat.h"

#include "framework/system/SystemStrings.h"

namespace {

// Two 32-bit integers take at most 11 characters each, so with separator and terminator 24 bytes
// would do for the size and pair texts.
thread_local char t_sizeText[64];
thread_local char t_pairText[64];
thread_local char t_formatText[256];  // mode, short and full texts

// N comes from the table itself, so a name added at its end is found without another change. The
// sign is tested before the cast, which would turn a negative index into a huge one.
template <size_t N>
const char* NameAt(const char* const (&names)[N], int index, const char* otherwise) {
  return index >= 0 && size_t(index) < N ? names[index] : otherwise;
}

// The frame rate in hundredths of a frame per second, rounded.
int64_t RateHundredths(const VideoFrameFormat& format) { return (int64_t(format.rate) + 5) / 10; }

// The scan letters and the rate they show: interlaced formats up to 24 frames a second are
// segmented frames ("psf") at the frame rate, faster ones show the field rate after "i".
struct Scan {
  const char* letters;
  int64_t hundredths;
};

// At 25 frames a second an interlaced format gives "i" and 2 * 2500 = 5000, shown as "i50"; at 24
// it gives "psf" and 2400, shown as "psf24". The caller chooses whether progressive gets a letter,
// as some named sizes go without.
Scan ScanOf(const VideoFrameFormat& format, bool progressiveLetter) {
  const int64_t hundredths = RateHundredths(format);
  if (!format.interlaced) return {progressiveLetter ? "p" : "", hundredths};
  if (hundredths <= 2400) return {"psf", hundredths};
  return {"i", 2 * hundredths};
}

// "50", "59.94", "25.05": the hundredths always take two digits.
void AppendRate(char* text, size_t size, int64_t hundredths) {
  SafeSnprintfAppend(text, size, "%lld", (long long)(hundredths / 100));
  if (hundredths % 100 != 0) SafeSnprintfAppend(text, size, ".%02lld", (long long)(hundredths % 100));
}

// The size as "%ix%i", then the scan letters (with "p" for progressive) and the rate: the
// start of the short and the full text.
void WriteSizeAndScan(char* buffer, size_t size, const VideoFrameFormat& format) {
  const Scan scan = ScanOf(format, true);
  // This starts the buffer afresh, and everything later appends to it, so it has to come first.
  SafeSnprintf(buffer, size, "%ix%i%s", int(format.width), int(format.height), scan.letters);
  AppendRate(buffer, size, scan.hundredths);
}

// The standard-definition names, which carry no scan part; null for other formats.
const char* StandardDefinitionName(const VideoFrameFormat& format, int64_t hundredths) {
  if (format.width != 720) return nullptr;
  if (format.height == 480 || format.height == 486 || format.height == 487) {
    if (format.interlaced) return "NTSC-480i";
    // The comparison is in hundredths: a rate of 29970 becomes 2997 and falls below the limit,
    // 30000 becomes 3000 and does not.
    return hundredths < 3000 ? "480p29.97" : "480p30";
  }
  if (format.height == 576) return format.interlaced ? "PAL-576i" : "576p50";
  return nullptr;
}

const char* NamedSize(uint32_t width, uint32_t height) {
  struct Named {
    uint32_t width;
    uint32_t height;
    const char* name;
  };
  static const Named kNames[] = {
      {1280, 720, "720"},    {1920, 1080, "1080"},  {2048, 1080, "2K"},    {3840, 2160, "4KUHD"},
      {4096, 2160, "4KDCI"}, {7680, 4320, "8KUHD"}, {8192, 4320, "8KDCI"},
  };
  for (const Named& named : kNames) {
    // Width and height must both match, as 2048 x 1080 and 1920 x 1080 differ in width alone. A
    // null result makes the mode text print the numbers.
    if (named.width == width && named.height == height) return named.name;
  }
  return nullptr;
}

// The suffix brings its own hyphen and is empty without 3D, so callers can put it straight after
// the rate.
const char* ModeSuffix3d(int mode3d) { return mode3d > 1 ? "-VR" : mode3d == 1 ? "-3D" : ""; }

}  // namespace

const char* ColorSamplingName(int sampling) {
  static const char* const kNames[] = {"4:2:0", "4:2:2", "4:4:4"};
  return NameAt(kNames, sampling, "UNKNOWN");
}

const char* ColorimetryName(int colorimetry) {
  static const char* const kNames[] = {"Unknown",    "Rec.709",    "Rec.601",    "Rec.2020", "Rec.2100",
                                       "DCI P3 D65", "DCI P3 D63", "Native XYZ", "sRGB D65", "Dolby IPT"};
  return NameAt(kNames, colorimetry, "N/A");
}

const char* ColorSpaceName(int colorSpace) {
  static const char* const kNames[] = {
      "DCI ITC RGB",  "Native RGB",    "Native XYZ",        "Rec.709F",          "Rec.709L",    "Rec.601F",
      "Rec.601L",     "DCI P3 D65",    "DCI P3 D63",        "Rec.2020",          "Rec.2020 PQ", "Rec.2020 HGL",
      "P3D65PQ Full", "P3D65PQ Legal", "Rec.2020 PQ Legal", "Rec.2020 HLG Legal", "UNDEFINED"};
  // Index 16 is itself "UNDEFINED", so that id and an index outside the table read the same.
  return NameAt(kNames, colorSpace, "UNDEFINED");
}

const char* ColorModelName(int model) {
  static const char* const kNames[] = {"YCC", "RGB"};
  return NameAt(kNames, model, "N/A");
}

const char* RangeName(int range) {
  static const char* const kNames[] = {"FULL", "NARR"};
  // All three results are four characters long, so the text after the range keeps its column.
  return NameAt(kNames, range, "N/A ");
}

const char* TransferName(int transfer) {
  static const char* const kNames[] = {"SDR", "CRT", "PQ", "HLG", "2.2", "2.4", "2.6"};
  return NameAt(kNames, transfer, "UNKN");
}

int ClampSamplingCode(int sampling) { return sampling >= 0 && sampling < 3 ? sampling : 0; }
// The limit is the number of names in ColorimetryName; a name added there needs a higher limit
// here, or its id is turned into 0. The descriptor unpacker passes received codes through this.
int ClampColorimetry(int colorimetry) { return colorimetry >= 0 && colorimetry < 10 ? colorimetry : 0; }
// -1 is a valid value here, meaning unknown, and doubles as the result for anything out of range.
int ClampRange(int range) { return range >= -1 && range <= 1 ? range : -1; }
int ClampTransfer(int transfer) { return transfer >= -1 && transfer <= 6 ? transfer : -1; }

int ResolutionClass(uint32_t width, uint32_t lines) {
  struct Size {
    uint32_t width;
    uint32_t lines;
    int resolutionClass;
  };
  static const Size kSizes[] = {
      {720, 480, 0},  {720, 483, 0},  {720, 486, 0},  {720, 487, 0},  {720, 576, 0},
      {1280, 720, 1}, {1920, 1080, 2}, {2048, 1080, 3}, {3840, 2160, 4}, {4096, 2160, 5},
      {7680, 4320, 6}, {8192, 4320, 7},
  };
  for (const Size& size : kSizes) {
    // Only exact sizes count: 1920 x 1088 matches no row and ends in class 8.
    if (size.width == width && size.lines == lines) return size.resolutionClass;
  }
  return 8;
}

int VideoFormatSizeTextBuf(char* buffer, size_t size, const VideoFrameFormat& format) {
  return SafeSnprintf(buffer, size, "%ix%i", int(format.width), int(format.height));
}

const char* VideoFormatSizeText(const VideoFrameFormat& format) {
  VideoFormatSizeTextBuf(t_sizeText, sizeof t_sizeText, format);
  return t_sizeText;
}

int IntPairTextBuf(char* buffer, size_t size, uint64_t pair) {
  // Each half is cut to 32 bits before it is read as signed, so 0x0000043800000780 prints
  // "1920:1080" and a half of 0xFFFFFFFF prints -1.
  return SafeSnprintf(buffer, size, "%i:%i", int32_t(uint32_t(pair)), int32_t(uint32_t(pair >> 32)));
}

const char* IntPairText(uint64_t pair) {
  IntPairTextBuf(t_pairText, sizeof t_pairText, pair);
  return t_pairText;
}

// The buffer takes the name or size and the scan letters, while the rate, 3D suffix and " RGB"
// gather in tail. A stereo RGB format of 1920 x 1080, interlaced at 25 frames, becomes "1080",
// then "i", then "50-3D RGB".
int VideoFormatModeText(char* buffer, size_t size, const VideoFrameFormat& format) {
  // It has to start as an empty string: standard-definition names skip the rate, and the strlcat
  // calls below look for its terminator.
  char tail[64] = "";
  int result;
  if (const char* name = StandardDefinitionName(format, RateHundredths(format))) {
    result = int(strlcpy(buffer, name, size));
  } else {
    const char* named = NamedSize(format.width, format.height);
    if (named) {
      result = int(strlcpy(buffer, named, size));
    } else {
      result = SafeSnprintf(buffer, size, "%ix%i", int(format.width), int(format.height));
    }
    // Named sizes above 1080 lines read "4KUHD50", without the "p".
    const Scan scan = ScanOf(format, !named || format.height <= 1080);
    if (*scan.letters) result = int(strlcat(buffer, scan.letters, size));
    AppendRate(tail, sizeof tail, scan.hundredths);
  }
  strlcat(tail, ModeSuffix3d(format.mode3d), sizeof tail);
  if (format.model == 1) strlcat(tail, " RGB", sizeof tail);
  // strlcat returns the length it tried to build, so a result of size or more means the text was
  // cut. With an empty tail the result of the name's strlcpy stands.
  if (*tail) result = int(strlcat(buffer, tail, size));
  return result;
}

const char* VideoFormatModeTextStatic(const VideoFrameFormat& format) {
  VideoFormatModeText(t_formatText, sizeof t_formatText, format);
  // A log line that shows two formats needs a caller's buffer for one of them, as both calls would
  // return this same array.
  return t_formatText;
}

int VideoFormatShortTextBuf(char* buffer, size_t size, const VideoFrameFormat& format) {
  WriteSizeAndScan(buffer, size, format);
  // The tag carries its own blank, so a format without 3D leaves none at the end of the text.
  const char* tag3d = format.mode3d > 1 ? " VR" : format.mode3d == 1 ? " 3D" : "";
  return SafeSnprintfAppend(buffer, size, " %s %s %db %s%s", ColorSamplingName(format.sampling),
                            ColorModelName(format.model), int(format.bits), TransferName(format.transfer), tag3d);
}

const char* VideoFormatShortText(const VideoFrameFormat& format) {
  VideoFormatShortTextBuf(t_formatText, sizeof t_formatText, format);
  return t_formatText;
}

int VideoFormatTextBuf(char* buffer, size_t size, const VideoFrameFormat& format) {
  WriteSizeAndScan(buffer, size, format);
  // The 3D suffix comes first and without a blank, so it joins the rate, as in "1920x1080p50-3D
  // 4:2:2"; the short text has its tag at the end.
  return SafeSnprintfAppend(buffer, size, "%s %s %s %s %db %s %s", ModeSuffix3d(format.mode3d),
                            ColorSamplingName(format.sampling), ColorModelName(format.model),
                            ColorimetryName(format.colorimetry), int(format.bits), RangeName(format.range),
                            TransferName(format.transfer));
}

const char* VideoFormatText(const VideoFrameFormat& format) {
  VideoFormatTextBuf(t_formatText, sizeof t_formatText, format);
  return t_formatText;
}

int VideoFrameFormat::ModeText(char* buffer, size_t size) const { return VideoFormatModeText(buffer, size, *this); }
int VideoFrameFormat::ShortText(char* buffer, size_t size) const { return VideoFormatShortTextBuf(buffer, size, *this); }
int VideoFrameFormat::FullText(char* buffer, size_t size) const { return VideoFormatTextBuf(buffer, size, *this); }

// Codes are compared as stored: an unknown range of -1 equals only another -1, and interlaced
// bytes of 1 and 2 differ although ScanOf treats both as interlaced.
bool VideoFormatSameEncoding(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  return a.interlaced == b.interlaced && a.mode3d == b.mode3d && a.bits == b.bits && a.sampling == b.sampling &&
         a.model == b.model && a.colorimetry == b.colorimetry && a.range == b.range && a.transfer == b.transfer;
}

bool VideoFormatEquals(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  // Rates must agree to the thousandth: 59940 and 59941 are different formats here, though both
  // print as "59.94".
  return a.width == b.width && a.height == b.height && a.rate == b.rate && VideoFormatSameEncoding(a, b);
}
