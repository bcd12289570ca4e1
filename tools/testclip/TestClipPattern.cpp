#include "TestClipPattern.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kMidGrey = 128;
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

}  // namespace

int ClipSquareSide(uint32_t width) { return int(width / 10); }
int ClipNumberLeft() { return kClipBlockSize; }
int ClipNumberTop(uint32_t height) { return int(height) - 2 * kClipBlockSize; }
bool ClipFrameFlashes(uint32_t n) { return n % kClipFlashPeriod == 0; }

void DrawClipFrame(const ClipShape& shape, uint32_t n, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  const uint32_t w = shape.width;
  const uint32_t h = shape.height;
  const uint32_t chromaWidth = w / 2;
  const uint32_t chromaHeight = shape.sampling == 0 ? h / 2 : h;
  // Every luma row is the same ramp, every chroma row one value: the first row is worked out,
  // the others are copies (the receiver draws a frame per picture it measures).
  if (h > 0) {
    for (uint32_t x = 0; x < w; ++x) luma[x] = uint8_t(16 + (x + 8 * uint64_t(n)) % w * 219 / w);
    for (uint32_t y = 1; y < h; ++y) memcpy(luma + size_t(y) * w, luma, w);
  }
  const bool chroma = cb != nullptr && cr != nullptr;
  for (uint32_t y = 0; chroma && y < chromaHeight; ++y) {
    memset(cb + size_t(y) * chromaWidth, 16 + y * 224 / chromaHeight, chromaWidth);
    memset(cr + size_t(y) * chromaWidth, kMidGrey, chromaWidth);
  }
  const int chromaRowShift = shape.sampling == 0 ? 1 : 0;
  const auto mark = [&](int x0, int y0, int side, uint8_t value) {
    FillRect(luma, w, x0, y0, side, side, value);
    if (!chroma) return;
    FillRect(cb, chromaWidth, x0 / 2, y0 >> chromaRowShift, side / 2, side >> chromaRowShift, kMidGrey);
    FillRect(cr, chromaWidth, x0 / 2, y0 >> chromaRowShift, side / 2, side >> chromaRowShift, kMidGrey);
  };
  for (int bit = 0; bit < kClipNumberBits; ++bit) {
    const bool one = (n >> (kClipNumberBits - 1 - bit) & 1) != 0;
    mark(ClipNumberLeft() + bit * kClipBlockSize, ClipNumberTop(h), kClipBlockSize, one ? kClipWhite : kClipBlack);
  }
  mark(0, 0, ClipSquareSide(w), ClipFrameFlashes(n) ? kClipWhite : kClipBlack);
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
      const float luma = (float(y[size_t(row) * w + x]) - 16.0f) / 219.0f;
      const float u = (float(cb[size_t(row) * (w / 2) + x / 2]) - 128.0f) / 224.0f;
      const float v = (float(cr[size_t(row) * (w / 2) + x / 2]) - 128.0f) / 224.0f;
      out[4 * x + 0] = luma + 1.5748f * v;
      out[4 * x + 1] = luma - 0.1873f * u - 0.4681f * v;
      out[4 * x + 2] = luma + 1.8556f * u;
      out[4 * x + 3] = 1.0f;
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

uint32_t ReadClipFrameNumber(const uint8_t* luma, ptrdiff_t stride, uint32_t height, int bits) {
  const bool words = bits > 8;
  const uint32_t middle = 1u << (bits - 1);
  uint32_t number = 0;
  for (int bit = 0; bit < kClipNumberBits; ++bit) {
    const int x0 = ClipNumberLeft() + bit * kClipBlockSize + 4;
    const int y0 = ClipNumberTop(height) + 4;
    uint64_t sum = 0;
    for (int y = y0; y < y0 + 8; ++y) {
      const uint8_t* row = luma + ptrdiff_t(y) * stride;
      for (int x = x0; x < x0 + 8; ++x) sum += words ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    }
    number = number << 1 | (sum / 64 >= middle ? 1u : 0u);
  }
  return number;
}

bool WriteClipFiles(const ClipShape& shape, const std::string& base, std::string* reason) {
  return WriteAtomically(base + ".yuv", [&](FILE* file) { return WriteVideo(shape, file); }, reason) &&
         WriteAtomically(base + ".wav", [&](FILE* file) { return WriteSound(shape, file); }, reason);
}
