// Picture files at 1920 x 1080: loading a PNG of an 8-bit YCbCr 4:2:2 frame and saving that
// frame as a JPEG, each over the bare library call on the same data (lodepng's decode,
// TurboJPEG's compression from planes); TIFF and BMP loads from memory over a memcpy of the file.
#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Where the benchmark's files go: memory when there is a /dev/shm.
std::string ScratchPath(const char* name) {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // The process id keeps two programs running at once from sharing a file.
  return std::string(folder) + "/picture_file_bench_" + std::to_string(getpid()) + "_" + name;
}

// An 8-bit YCbCr 4:2:2 frame of gradients with some noise, as a camera picture has.
CVideoFrame* YccFrame() {
  // Built once, on the first call, and shared by the PNG and both JPEG runs, which therefore work
  // on the same pixels.
  static CVideoFrame* frame = [] {
    auto* made = new CVideoFrame;
    VideoFrameFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.sampling = 1;
    format.bits = 8;
    format.colorimetry = 1;
    format.range = 1;
    if (!made->AllocPlanar(format, false)) return made;
    std::mt19937 random(3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Luma goes from 16 to 23 at the first pixel up to 203 to 210 at the last (16 + 2998 / 16 +
      // noise of 0 to 7), so the byte does not wrap.
      for (uint32_t x = 0; x < kWidth; ++x) made->planeY[y * made->stride + x] = uint8_t(16 + (x + y) / 16 + random() % 8);
      for (uint32_t x = 0; x < kWidth / 2; ++x) {
        // (x / 8) % 40 is 0 to 39, so both chroma planes stay between 108 and 147. U varies along
        // the row, V down the picture.
        made->planeU[y * made->chromaStride + x] = uint8_t(128 + (x / 8) % 40 - 20);
        made->planeV[y * made->chromaStride + x] = uint8_t(128 + (y / 8) % 40 - 20);
      }
    }
    return made;
  }();
  return frame;
}

// Reads in chunks of 64 KiB until fread returns 0. A file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(file);
  return bytes;
}

// Saved, read back and deleted once; both PNG runs then decode these same bytes from memory.
const std::vector<uint8_t>& PngBytes() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = ScratchPath("frame.png");
    SavePngFile(path.c_str(), YccFrame());
    std::vector<uint8_t> read = FileBytes(path);
    unlink(path.c_str());
    return read;
  }();
  return bytes;
}

// An 8-bit RGB TIFF written by libtiff, strips of 16 rows.
const std::vector<uint8_t>& TiffBytes() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = ScratchPath("frame.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return std::vector<uint8_t>();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Each row is the previous one shifted by one sample: row 0 starts 0, 1, 2 and row 1 starts
      // 1, 2, 3, wrapping at 256.
      for (uint32_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i + y);
      TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing writes out what libtiff still holds, the directory included, so it has to come
    // before the file is read back.
    TIFFClose(tiff);
    std::vector<uint8_t> read = FileBytes(path);
    unlink(path.c_str());
    return read;
  }();
  return bytes;
}

// Writes the lowest byte first: 1920 is 0x780 and becomes 80 07 00 00. The vector must already
// reach to at + 3.
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

const std::vector<uint8_t>& BmpBytes() {
  static const std::vector<uint8_t> bytes = [] {
    const size_t rowBytes = kWidth * 3;
    // 5760 bytes a row is a multiple of 4, so BMP's row padding is nil and the file has 54 + 5760
    // * 1080 = 6,220,854 bytes.
    std::vector<uint8_t> made(54 + rowBytes * kHeight);
    made[0] = 'B';
    made[1] = 'M';
    // The file header gets the file size at 2 and the offset of the pixels at 10. The 40-byte info
    // header from 14 gets the size, one plane and 24 bits per pixel; a positive height means
    // bottom-up rows, and the zero left at 30 means no compression.
    PutLe32(made, 2, uint32_t(made.size()));
    PutLe32(made, 10, 54);
    PutLe32(made, 14, 40);
    PutLe32(made, 18, kWidth);
    PutLe32(made, 22, kHeight);
    made[26] = 1;
    made[28] = 24;
    for (size_t i = 54; i < made.size(); ++i) made[i] = uint8_t(i * 7);
    return made;
  }();
  return bytes;
}

void PngLoad(benchmark::State& state) {
  // Fetched before the loop, so that making the file is not timed.
  const std::vector<uint8_t>& png = PngBytes();
  CVideoFrame frame;
  for (auto _ : state) {
    if (ReadPngMemory(png.data(), png.size(), &frame) != 0) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("PNG not loaded");
      break;
    }
  }
  frame.FreeBuffer();
}

void PngDecodeBare(benchmark::State& state) {
  const std::vector<uint8_t>& png = PngBytes();
  for (auto _ : state) {
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (lodepng_decode32(&pixels, &width, &height, png.data(), png.size()) != 0) state.SkipWithError("decode failed");
    // lodepng allocates the pixels with malloc, so free releases them, and does nothing for a null
    // pointer. Each iteration thus pays for its own allocation.
    free(pixels);
  }
}

void JpegSave(benchmark::State& state) {
  const std::string path = ScratchPath("frame.jpg");
  for (auto _ : state) {
    // Each iteration writes the same path again, so the file writing is part of the time. The 90
    // is the quality that JpegCompressBare uses too.
    if (SaveJpegFile(path.c_str(), YccFrame(), 90) != 0) {
      state.SkipWithError("JPEG not saved");
      break;
    }
  }
  unlink(path.c_str());
}

void JpegCompressBare(benchmark::State& state) {
  const CVideoFrame* frame = YccFrame();
  const unsigned char* planes[3] = {frame->planeY, frame->planeU, frame->planeV};
  const int strides[3] = {int(frame->stride), int(frame->chromaStride), int(frame->chromaStride)};
  tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    // A null pointer makes TurboJPEG allocate the output itself; tjFree gives it back in the same
    // iteration.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(handle, planes, int(kWidth), strides, int(kHeight), TJSAMP_422, &jpeg, &size, 90, 0) != 0) {
      state.SkipWithError("compression failed");
    }
    tjFree(jpeg);
  }
  tjDestroy(handle);
}

void TiffLoad(benchmark::State& state) {
  const std::vector<uint8_t>& tiff = TiffBytes();
  CVideoFrame frame;
  for (auto _ : state) {
    if (ReadTiffMemory(tiff.data(), tiff.size(), &frame) != 0) {
      state.SkipWithError("TIFF not loaded");
      break;
    }
  }
  frame.FreeBuffer();
}

void BmpLoad(benchmark::State& state) {
  const std::vector<uint8_t>& bmp = BmpBytes();
  CVideoFrame frame;
  for (auto _ : state) {
    // ReadBmpStream wants a FILE, so the bytes are wrapped in a memory stream. It is opened for
    // reading, so the const_cast leads to no write. If the stream cannot be opened, the result of
    // -1 ends the run as a failed load.
    FILE* file = fmemopen(const_cast<uint8_t*>(bmp.data()), bmp.size(), "rb");
    const int result = file ? ReadBmpStream(file, &frame) : -1;
    if (file) fclose(file);
    if (result != 0) {
      state.SkipWithError("BMP not loaded");
      break;
    }
  }
  frame.FreeBuffer();
}

void CopyOfBytes(benchmark::State& state) { TimeMemcpy(state, size_t(state.range(0))); }

// Returns the name the run will be reported under: UseRealTime makes Google Benchmark append
// "/real_time", and a ratio needs the full name.
std::string RegisterRun(const char* name, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMillisecond);
  return std::string(name) + "/real_time";
}

// The argument comes before the suffix in the run's name, as in "MemcpyBmp/6220854/real_time".
std::string RegisterCopy(const char* name, size_t bytes) {
  benchmark::RegisterBenchmark(name, CopyOfBytes)->Arg(int64_t(bytes))->UseRealTime()->Unit(benchmark::kMillisecond);
  return std::string(name) + "/" + std::to_string(bytes) + "/real_time";
}

// The copies need the file sizes as arguments, so the TIFF and BMP bytes are already made here,
// even when a filter later leaves their runs out.
bool RegisterAll() {
  DeclareTimeRatio("PNG load 1920x1080 / lodepng decode", RegisterRun("PngLoad", PngLoad),
                   RegisterRun("PngDecodeBare", PngDecodeBare));
  DeclareTimeRatio("JPEG save 1920x1080 4:2:2 / tjCompressFromYUVPlanes", RegisterRun("JpegSave", JpegSave),
                   RegisterRun("JpegCompressBare", JpegCompressBare));
  DeclareTimeRatio("TIFF load 1920x1080 8-bit / memcpy", RegisterRun("TiffLoad", TiffLoad),
                   RegisterCopy("MemcpyTiff", TiffBytes().size()));
  DeclareTimeRatio("BMP load 1920x1080 / memcpy", RegisterRun("BmpLoad", BmpLoad),
                   RegisterCopy("MemcpyBmp", BmpBytes().size()));
  return true;
}

// Initialized before main, so everything is registered when BenchRatiosMain starts.
const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
