// Kernel attribute files of the appliance layer (cpufreq, CPU hot-plug, GPIO, board hooks) and
// the procfs files it reads, reached through one small file layer and formed under one root.
//
// Every path is formed under the appliance root (ApplianceRoot.h): "/" in the program, a
// temporary tree in tests.
//
// The file layer does the reads, writes and access tests. The program uses the real one; a test
// puts its own in place (SysfsSetFileLayer) to record writes or refuse some files.
//
// The helpers report failure with -1 and log nothing: their callers decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "appliance/ApplianceRoot.h"

// ---- The file layer.
class SysfsFileLayer {
 public:
  virtual ~SysfsFileLayer() = default;
  // Opens an existing file for writing only (no create, no truncate), writes the bytes in one
  // write and closes it: the bytes written, or -1 when it does not open or the write fails.
  virtual long Write(const char* path, const void* bytes, size_t size) = 0;
  // Opens the file for reading and reads from its start until size bytes or its end: the bytes
  // read, or -1 when it does not open or a read fails.
  virtual long Read(const char* path, void* buffer, size_t size) = 0;
  // access (2): true when the path allows the mode (R_OK, W_OK, F_OK).
  virtual bool Access(const char* path, int mode) = 0;
};

// The layer in use: the real one unless a test put its own in place.
SysfsFileLayer& SysfsFiles();
// Puts a layer in place (null: the real one again). Set before any thread that uses files starts.
void SysfsSetFileLayer(SysfsFileLayer* layer);
// The real layer (the one a recording layer of a test passes its files on to).
SysfsFileLayer& SysfsRealFiles();

// ---- Helpers over the layer. Paths are prefix followed by suffix (null counts as empty); a path
// that is empty or longer than 1023 characters fails.
// Writes the text with its terminating zero: 0, or -1 for a null text, a bad path, a file that
// does not open or a write of no byte.
int SysfsWriteString(const char* text, const char* prefix, const char* suffix);
// The value as "%lli", written as SysfsWriteString does.
int SysfsWriteInt(int64_t value, const char* prefix, const char* suffix);
// Reads at most size - 1 bytes and terminates them: the bytes read, or -1 (null buffer, size
// below 1, bad path, unreadable file).
long SysfsRead(char* buffer, long size, const char* prefix, const char* suffix);
// Reads up to 31 characters and converts them with base 0 (decimal, 0x hexadecimal, leading 0
// octal): 0 and the value stored; -1 when the file gives no byte (result untouched) or holds no
// number (result 0).
int SysfsReadInt64(int64_t* result, const char* prefix, const char* suffix);

// ---- GPIO lines under <root>sys/class/gpio/. A negative pin gives 0 and touches no file.
int GpioExport(int pin);
// "out" for output 1, else "in".
int GpioSetDirection(int pin, int output);
// Writes 1 for a non-zero value, else 0.
int GpioSetValue(int pin, int value);
// 0 or 1 as read (any non-zero number reads as 1); -1 when the file gives no byte or no number.
int GpioGetValue(int pin);
