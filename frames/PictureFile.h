// Picture files: loading a still picture, or one frame of a raw video file, into a frame, and
// saving a frame as a PNG or JPEG file.
//
// Loader results: 0 success; -1 no path, a negative index (or, for ".yuv", a seek or read
// failure); -2 a path of fewer than 4 or more than 259 characters, or a file that cannot be read;
// -3 no "." in the path; -4 a numbered path without digits, or with a digit run longer than 18;
// -5 an extension not listed, or a TIFF that cannot be loaded; -10 the file cannot be opened (or
// the PNG cannot be decoded); -11 out of memory (PNG, BMP) or a BMP that cannot be read; for
// ".yuv" a positive count (1 to 4) of header fields that are missing or out of range.
// Extensions compare exactly (".PNG" is not ".png"). Log lines use the tag "FLLD" (loaders) and
// "FLSV" (savers).
//
// Pictures are outside input: every reader checks the size a file claims (at most 8192 x 4320)
// before it allocates, and a damaged file gives an error, never a read past its data. A frame
// that failed to load may have been reallocated to the file's size; its content is undefined.
//
// Loaded formats (fields not named are 0): TIFF 4:4:4 RGB, 8 bits when BitsPerSample <= 8, else
// 12 (YCbCr TIFFs through libtiff's RGBA reader: 8-bit RGB); PNG 4:4:4 8-bit RGB with an alpha
// plane; BMP 4:4:4 8-bit RGB, colorimetry 1 (Rec.709). RGB frames hold G, B, R in the Y, U and V
// planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CVideoFrame;

// The largest picture a loader takes.
constexpr uint32_t kPictureMaxWidth = 8192;
constexpr uint32_t kPictureMaxHeight = 4320;
// A PNG file larger than this is not read.
constexpr uint64_t kPngMaxFileBytes = 320ull << 20;

// Loads by extension: ".yuv" (index selects the frame), ".tif"/".tiff", ".png", ".bmp". For any
// other type than ".yuv" a non-zero index is added to the first run of digits in the file name,
// which keeps its width (img0001.png with index 5 loads img0006.png; f99.bmp with index 1 loads
// f00.bmp).
int LoadPictureFile(const char* path, CVideoFrame* frame, int index);
// LoadPictureFile, and on success marks the frame planar ("PLAN") and releases its field-mode
// set, whose fields are cleared.
int LoadPictureFilePlanar(const char* path, CVideoFrame* frame, int index);

// The numbered name: the first run of decimal digits in the file name (after the last "/") plus
// index, written in the run's width into `out`. 0; -4 without a run or with a run longer than 18 digits; -2 when the name
// does not fit in outSize.
int NumberedPicturePath(const char* path, int index, char* out, size_t outSize);

// The readers; each (re)allocates the frame for its format. The memory and stream forms read the
// same bytes from a buffer or from a stream open for reading (the caller closes it).
int LoadTiffFile(const char* path, CVideoFrame* frame);
int ReadTiffMemory(const uint8_t* data, size_t size, CVideoFrame* frame);
int LoadPngFile(const char* path, CVideoFrame* frame);
int ReadPngMemory(const uint8_t* data, size_t size, CVideoFrame* frame);
int LoadBmpFile(const char* path, CVideoFrame* frame);
int ReadBmpStream(FILE* file, CVideoFrame* frame);

// Saving. Results: 0; -1 without a path; -2 a path length outside 4 to 259 or, with
// checkAccess, a path that is not an existing writable file; -3 no "."; -5 an extension other
// than ".png", ".jpg" and ".jpeg" (JPEG at quality 20).
int SavePictureFile(const char* path, const CVideoFrame* frame, int checkAccess);
// 0; -10 a temporary frame cannot be allocated; -11 the frame cannot be converted to 8-bit RGB;
// -12 no memory for the pixels; -13 the file cannot be created; -14 the file was written short;
// else minus the encoder's error code. 12-bit samples are written >> 4; an alpha plane is kept.
int SavePngFile(const char* path, const CVideoFrame* frame);
// 0; -1 the compression failed; -10, -11, -13 and -14 as for PNG. Quality is clamped to 1..100;
// the sampling is the frame's (RGB frames convert to YCbCr 4:4:4).
int SaveJpegFile(const char* path, const CVideoFrame* frame, int quality);

// Writes size bytes as the whole content of path. A regular file (or a new one) is written beside
// itself as path + ".part", flushed to the disk and renamed over it, so a kill at any moment
// leaves the old content or the new one, never a mix; any other path (a device) is written in
// place. Results: kReplaceDone; kReplaceNotCreated when the file cannot be created;
// kReplaceShort when it could not be written whole (the old file then stays). written counts the
// bytes written, error holds errno of the failure.
constexpr int kReplaceDone = 0;
constexpr int kReplaceNotCreated = -1;
constexpr int kReplaceShort = -2;
int ReplaceFileContent(const char* path, const uint8_t* data, size_t size, size_t* written, int* error);
