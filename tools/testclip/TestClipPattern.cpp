#include "TestClipPattern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kMidGrey = 128;
constexpr uint32_t kChromaBandRows = 8;  // chroma rows of one Cb level
constexpr uint64_t kRateScale = uint64_t(kClipSoundRate) * 100;  // sample frames per frame x rate

uint64_t FrameStartSample(const ClipShape& shape, uint64_t n) { return n * kRateScale / shape.rate; }

void FillRect(uint8_t* plane, uint32_t stride, int x0, int y0, int w, int h, uint8_t value) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) plane[size_t(y) * stride + size_t(x)] = value;
  }
}

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>* out, const char* text) { out->insert(out->end(), text, text + 4); }

// Writes the bytes produced chunk by chunk into a temporary file and renames it into place.
template <class Produce>
bool WriteAtomically(const std::string& path, Produce produce, std::string* reason) {
  const std::string temporary = path + ".tmp";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) {
    *reason = "cannot create " + temporary;
    return false;
  }
  const bool written = produce(file) && fflush(file) == 0;
  const bool closed = fclose(file) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    *reason = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteVideo(const ClipShape& shape, FILE* file) {
  std::vector<uint8_t> header;
  for (uint32_t field : {shape.width, shape.height, shape.sampling, shape.rate}) PutLe(&header, field, 4);
  if (fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
  const size_t luma = size_t(shape.width) * shape.height;
  const size_t chroma = luma / (shape.sampling == 0 ? 4 : 2);
  std::vector<uint8_t> frame(luma + 2 * chroma);
  for (uint32_t n = 0; n < shape.frames; ++n) {
    DrawClipFrame(shape, n, frame.data(), frame.data() + luma, frame.data() + luma + chroma);
    if (fwrite(frame.data(), 1, frame.size(), file) != frame.size()) return false;
  }
  return true;
}

bool WriteSound(const ClipShape& shape, FILE* file) {
  const uint64_t frames = ClipSoundFrames(shape);
  const uint32_t blockAlign = kClipSoundChannels * 2;
  std::vector<uint8_t> bytes;
  PutText(&bytes, "RIFF");
  PutLe(&bytes, uint32_t(36 + frames * blockAlign), 4);
  PutText(&bytes, "WAVE");
  PutText(&bytes, "fmt ");
  PutLe(&bytes, 16, 4);
  PutLe(&bytes, 1, 2);  // PCM
  PutLe(&bytes, kClipSoundChannels, 2);
  PutLe(&bytes, kClipSoundRate, 4);
  PutLe(&bytes, kClipSoundRate * blockAlign, 4);
  PutLe(&bytes, blockAlign, 2);
  PutLe(&bytes, 16, 2);
  PutText(&bytes, "data");
  PutLe(&bytes, uint32_t(frames * blockAlign), 4);
  for (uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < kClipSoundChannels; ++c) PutLe(&bytes, uint16_t(ClipSoundSample(shape, i, c)), 2);
  }
  return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// BT.709 R'G'B' from Y'CbCr (Kr 0.2126, Kb 0.0722), and the BT.601 luma weights.
constexpr double kBt709Kr = 0.2126;
constexpr double kBt709Kb = 0.0722;
constexpr double kBt709Kg = 1.0 - kBt709Kr - kBt709Kb;
constexpr double kCrToR = 2.0 * (1.0 - kBt709Kr);
constexpr double kCbToB = 2.0 * (1.0 - kBt709Kb);
constexpr double kCbToG = 2.0 * kBt709Kb * (1.0 - kBt709Kb) / kBt709Kg;
constexpr double kCrToG = 2.0 * kBt709Kr * (1.0 - kBt709Kr) / kBt709Kg;
constexpr double kBt601Kr = 0.299;
constexpr double kBt601Kb = 0.114;
constexpr double kBt601Kg = 1.0 - kBt601Kr - kBt601Kb;

// Narrow-range luma spread over full range: (y - 16) x 255 / 219, rounded, within 0..255.
struct FullRangeTable {
  uint8_t of[256];
  FullRangeTable() {
    for (int y = 0; y < 256; ++y) of[y] = uint8_t(std::clamp((y - 16) * 510 / 219 + 1, 0, 511) / 2);
  }
};

// The room a luma code leaves for a colour difference within the R'G'B' cube: its distance to
// black or white, whichever is nearer, in luma codes.
int64_t LumaRoom(uint8_t y) { return std::max(0, std::min(int(y) - kClipBlack, kClipWhite - int(y))); }

// The room of each chroma sample of a row over the luma rows [top, end) that a converter may
// build with it: the least room of the pixels the sample serves, whether a converter repeats it
// over its pair of pixels or interpolates between neighbouring samples, co-sited or centred
// (pixels 2i - 1 to 2i + 2).
void ChromaRoom(const uint8_t* luma, uint32_t width, uint32_t top, uint32_t end, int64_t* room) {
  for (uint32_t i = 0; i < width / 2; ++i) {
    room[i] = INT64_MAX;
    const uint32_t left = i == 0 ? 0 : 2 * i - 1, right = std::min(2 * i + 3, width);
    for (uint32_t y = top; y < end; ++y) {
      for (uint32_t x = left; x < right; ++x) room[i] = std::min(room[i], LumaRoom(luma[size_t(y) * width + x]));
    }
  }
}

// One chroma row: Cb at swing / swingRange of each sample's room, Cr at mid-grey. B' = Y' +
// 1.8556 Cb' then stays within 0..1 for every pixel the sample serves; the offset is cut toward
// mid-grey, so the bound holds for the 8-bit code too. G' moves ten times less than B', R' not at
// all.
void DrawChromaRow(const int64_t* room, uint32_t samples, int64_t swing, int64_t swingRange, uint8_t* cb,
                   uint8_t* cr) {
  for (uint32_t i = 0; i < samples; ++i) {
    // Cb codes = luma codes x (224 / 219) / 1.8556.
    const int64_t offset = swingRange == 0 ? 0 : swing * room[i] * 224 * 10000 / (swingRange * 219 * 18556);
    cb[i] = uint8_t(kMidGrey + offset);
    cr[i] = kMidGrey;
  }
}

// The chroma planes of a frame whose luma is drawn. The chroma follows the finished luma, so the
// marks (black or white: no room) get mid-grey. A 4:2:0 chroma row serves luma rows 2y - 1 to
// 2y + 2, as its samples do across. Cb steps once a band of chroma rows, and a row whose luma rows
// are those of the row above takes that row's room, or the row itself within its band (a clip
// writer or a stand-in card draws whole pictures in real time).
void DrawChroma(const ClipShape& shape, const uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  const uint32_t w = shape.width, h = shape.height, chromaWidth = w / 2;
  const uint32_t chromaHeight = shape.sampling == 0 ? h / 2 : h;
  const uint32_t bands = (chromaHeight + kChromaBandRows - 1) / kChromaBandRows;
  std::vector<int64_t> room(chromaWidth);
  const auto sameAsAbove = [&](uint32_t row) {
    return memcmp(luma + size_t(row) * w, luma + size_t(row - 1) * w, w) == 0;
  };
  bool haveRoom = false;
  uint32_t alikeEnd = 0;  // the luma rows from the room's first row up to this one are alike
  for (uint32_t y = 0; y < chromaHeight; ++y) {
    const uint32_t top = shape.sampling == 0 ? (y == 0 ? 0 : 2 * y - 1) : y;
    const uint32_t end = shape.sampling == 0 ? std::min(2 * y + 3, h) : y + 1;
    while (haveRoom && alikeEnd < end && sameAsAbove(alikeEnd)) ++alikeEnd;
    const bool alike = haveRoom && alikeEnd >= end;
    uint8_t* cbRow = cb + size_t(y) * chromaWidth;
    uint8_t* crRow = cr + size_t(y) * chromaWidth;
    if (alike && y % kChromaBandRows != 0) {
      memcpy(cbRow, cbRow - chromaWidth, chromaWidth);
      memcpy(crRow, crRow - chromaWidth, chromaWidth);
      continue;
    }
    if (!alike) {
      ChromaRoom(luma, w, top, end, room.data());
      haveRoom = true;
      for (alikeEnd = top + 1; alikeEnd < end && sameAsAbove(alikeEnd);) ++alikeEnd;
    }
    const uint32_t band = y / kChromaBandRows;
    DrawChromaRow(room.data(), chromaWidth, int64_t(2 * band) - int64_t(bands - 1), int64_t(bands) - 1, cbRow, crRow);
  }
}

}  // namespace

int ClipSquareSide(uint32_t width) { return int(width / 10); }
int ClipNumberLeft() { return kClipBlockSize; }
int ClipNumberTop(uint32_t height) { return int(height) - 2 * kClipBlockSize; }
bool ClipFrameFlashes(uint32_t n) { return n % kClipFlashPeriod == 0; }

void DrawClipFrame(const ClipShape& shape, uint32_t n, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  const uint32_t w = shape.width;
  const uint32_t h = shape.height;
  // Every luma row is the same ramp: the first row is worked out, the others are copies (the
  // receiver draws a frame per picture it measures).
  if (h > 0) {
    for (uint32_t x = 0; x < w; ++x) luma[x] = uint8_t(16 + (x + 8 * uint64_t(n)) % w * 219 / w);
    for (uint32_t y = 1; y < h; ++y) memcpy(luma + size_t(y) * w, luma, w);
  }
  const auto mark = [&](int x0, int y0, int side, uint8_t value) { FillRect(luma, w, x0, y0, side, side, value); };
  for (int bit = 0; bit < kClipNumberBits; ++bit) {
    const bool one = (n >> (kClipNumberBits - 1 - bit) & 1) != 0;
    mark(ClipNumberLeft() + bit * kClipBlockSize, ClipNumberTop(h), kClipBlockSize, one ? kClipWhite : kClipBlack);
  }
  mark(0, 0, ClipSquareSide(w), ClipFrameFlashes(n) ? kClipWhite : kClipBlack);
  if (cb != nullptr && cr != nullptr) DrawChroma(shape, luma, cb, cr);
}

ClipRgb ClipRgbOf(uint8_t y, uint8_t cb, uint8_t cr) {
  const double luma = (double(y) - 16.0) / 219.0;
  const double u = (double(cb) - 128.0) / 224.0;
  const double v = (double(cr) - 128.0) / 224.0;
  return {std::clamp(luma + kCrToR * v, 0.0, 1.0), std::clamp(luma - kCbToG * u - kCrToG * v, 0.0, 1.0),
          std::clamp(luma + kCbToB * u, 0.0, 1.0)};
}

void DrawClipFloatRgba(const ClipShape& shape, uint32_t n, float* rgba) {
  ClipShape planar = shape;
  planar.sampling = 1;
  const uint32_t w = shape.width, h = shape.height;
  std::vector<uint8_t> y(size_t(w) * h), cb(size_t(w / 2) * h), cr(size_t(w / 2) * h);
  DrawClipFrame(planar, n, y.data(), cb.data(), cr.data());
  for (uint32_t row = 0; row < h; ++row) {
    float* out = rgba + size_t(h - 1 - row) * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      const size_t chroma = size_t(row) * (w / 2) + x / 2;
      const ClipRgb rgb = ClipRgbOf(y[size_t(row) * w + x], cb[chroma], cr[chroma]);
      out[4 * x + 0] = float(rgb.r);
      out[4 * x + 1] = float(rgb.g);
      out[4 * x + 2] = float(rgb.b);
      out[4 * x + 3] = 1.0f;
    }
  }
}

void DrawClipMeasuredPlane(const ClipShape& shape, uint32_t n, ClipCoding coding, bool fullRange, uint8_t* plane) {
  const uint32_t w = shape.width, h = shape.height;
  if (coding == ClipCoding::kYcc) {
    DrawClipFrame(shape, n, plane, nullptr, nullptr);
    if (fullRange) {
      static const FullRangeTable spread;
      for (size_t i = 0; i < size_t(w) * h; ++i) plane[i] = spread.of[plane[i]];
    }
    return;
  }
  ClipShape planar = shape;
  planar.sampling = 1;
  // The planes of the last frame drawn stay with the drawing thread (a receiver draws one per
  // picture it measures); a row like the one above (most are) is copied.
  thread_local std::vector<uint8_t> y, cb, cr;
  const size_t chromaWidth = w / 2;
  y.resize(size_t(w) * h);
  cb.resize(chromaWidth * h);
  cr.resize(cb.size());
  DrawClipFrame(planar, n, y.data(), cb.data(), cr.data());
  const auto sameAsAbove = [](const std::vector<uint8_t>& samples, size_t from, size_t count) {
    return memcmp(samples.data() + from, samples.data() + from - count, count) == 0;
  };
  for (uint32_t row = 0; row < h; ++row) {
    const size_t at = size_t(row) * w, chromaAt = size_t(row) * chromaWidth;
    uint8_t* out = plane + at;
    if (row > 0 && sameAsAbove(y, at, w) && sameAsAbove(cb, chromaAt, chromaWidth) &&
        sameAsAbove(cr, chromaAt, chromaWidth)) {
      memcpy(out, out - w, w);
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      const ClipRgb rgb = ClipRgbOf(y[at + x], cb[chromaAt + x / 2], cr[chromaAt + x / 2]);
      const double level = coding == ClipCoding::kRgb ? rgb.g : kBt601Kr * rgb.r + kBt601Kg * rgb.g + kBt601Kb * rgb.b;
      out[x] = uint8_t(std::lround(fullRange ? 255.0 * level : 16.0 + 219.0 * level));
    }
  }
}

uint64_t ClipSoundFrames(const ClipShape& shape) {
  return shape.rate == 0 ? 0 : FrameStartSample(shape, shape.frames);
}

int16_t ClipSoundSample(const ClipShape& shape, uint64_t i, int c) {
  if (c != 0 || shape.rate == 0) return 0;
  uint64_t n = i * shape.rate / kRateScale;
  while (FrameStartSample(shape, n + 1) <= i) ++n;
  while (n > 0 && FrameStartSample(shape, n) > i) --n;
  const uint64_t offset = i - FrameStartSample(shape, n);
  if (!ClipFrameFlashes(uint32_t(n)) || offset >= kClipClickSamples) return 0;
  return offset < kClipClickSamples / 2 ? 16384 : -16384;
}

uint32_t ReadClipFrameNumber(const uint8_t* luma, ptrdiff_t stride, uint32_t height, int bits, const ClipScale& scale) {
  const bool words = bits > 8;
  const uint32_t middle = 1u << (bits - 1);
  // The middle of each block at full size, [4, 12) of its 16 samples, mapped onto the picture:
  // the first place at or after its start, the last before its end.
  const auto first = [](int at, int numerator, int denominator) { return (at * numerator + denominator - 1) / denominator; };
  const auto end = [](int at, int numerator, int denominator) { return at * numerator / denominator; };
  const int y0 = ClipNumberTop(height * uint32_t(scale.heightDenominator)) + 4;
  const int rowFirst = first(y0, 1, scale.heightDenominator);
  const int rowEnd = std::max(rowFirst + 1, end(y0 + 8, 1, scale.heightDenominator));
  uint32_t number = 0;
  for (int bit = 0; bit < kClipNumberBits; ++bit) {
    const int x0 = ClipNumberLeft() + bit * kClipBlockSize + 4;
    const int columnFirst = first(x0, scale.widthNumerator, scale.widthDenominator);
    const int columnEnd = std::max(columnFirst + 1, end(x0 + 8, scale.widthNumerator, scale.widthDenominator));
    uint64_t sum = 0;
    for (int y = rowFirst; y < rowEnd; ++y) {
      const uint8_t* row = luma + ptrdiff_t(y) * stride;
      for (int x = columnFirst; x < columnEnd; ++x) sum += words ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    }
    const uint64_t samples = uint64_t(rowEnd - rowFirst) * uint64_t(columnEnd - columnFirst);
    number = number << 1 | (sum / samples >= middle ? 1u : 0u);
  }
  return number;
}

bool WriteClipFiles(const ClipShape& shape, const std::string& base, std::string* reason) {
  return WriteAtomically(base + ".yuv", [&](FILE* file) { return WriteVideo(shape, file); }, reason) &&
         WriteAtomically(base + ".wav", [&](FILE* file) { return WriteSound(shape, file); }, reason);
}
