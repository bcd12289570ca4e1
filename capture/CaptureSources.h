// The capture choices of a stream as the control socket reads and sets them: driver, device,
// video input and source, and the text lists of each for the web front end. Settings keys and
// matching rules are those of CaptureRegistry.h; a missing prefix is the capture chain's stream.
//
// Texts are written into the caller's buffer with bounded appends (always terminated) and the
// functions return the length of what they wrote, 0 with nothing written for a size of 0. Nothing
// stored changes when an operation fails (0).
#pragma once

#include <cstddef>

class CCapDrv;
class CCapDev;

// ---- Stream settings.
// The stream's device: the driver of the code list (or the stream's driver when the list is null
// or empty), its stored device, else its first selectable one. Null when none.
CCapDev* CapGetStreamDevice(const char* codeList, const char* prefix);
const char* CapGetStreamDeviceName(const char* codeList, const char* prefix);
int CapCopyStreamDeviceName(char* buffer, size_t size, const char* codeList, const char* prefix);
// The code of the stream's driver (CapSeekStreamDriver), or null.
const char* CapGetStreamDriverCode(const char* prefix);
int CapCopyStreamDriverCode(char* buffer, size_t size, const char* prefix);
// Stores the code list when it finds a driver or is "AUTO"; 1 when stored.
int CapSetStreamDriver(const char* codeList, const char* prefix);
// Stores the device name for the stream's driver when that driver has it or it is "AUTO".
int CapSetStreamDevice(const char* codeList, const char* deviceName, const char* prefix);
// "AUTO(-1)" or "name(n)" of the stored input of the driver's device.
int CapGetInputText(char* buffer, size_t size, const char* codeList, const char* deviceName);
// Stores the named input (number or name) of the driver's device; a text naming none removes it.
int CapSetStoredInput(const char* codeList, const char* deviceName, const char* inputText);

// ---- Lists.
// "AUTO[Automatic selection]", then "code[driver name]" of each driver with devices.
int CapListDrivers(char* buffer, size_t size, const char* separator);
// "AUTO[Automatic selection]", then "name[description]" of each device of the driver.
int CapListDevices(char* buffer, size_t size, const char* separator, const char* codeList);
// "AUTO(-1)", then "name(n)" of each input; 0 and empty without driver or device.
int CapListInputs(char* buffer, size_t size, const char* separator, const char* codeList, const char* deviceName);
// "AUTO[Automatic selection]", then "code:device[driver name - description]" of every device.
int CapListSources(char* buffer, size_t size, const char* separator);

// ---- Sources: "code[:device]" tokens separated by "," or ";" (empty or "AUTO": the default list).
// The first token whose driver and device exist; for "AUTO" finally the first driver with devices.
// 1 with the outputs written (when not null), else 0.
int CapFindSource(CCapDrv** driver, CCapDev** device, const char* sourceText);
int CapGetStreamSource(CCapDrv** driver, CCapDev** device, const char* prefix);
CCapDev* CapGetStreamSourceDevice(const char* prefix);
// "code:device[driver name - description]" of the stream's source; empty when none.
int CapCopyStreamSourceText(char* buffer, size_t size, const char* prefix);
// The stored "%sCaptureSource" (the default list when empty); returns its length.
int CapLoadStreamSource(char* buffer, size_t size, const char* prefix);
// Stores the source (and its driver and device keys) when it is found, or "AUTO".
int CapSetStreamSource(const char* code, const char* deviceName, const char* prefix);
// A source text as the lists show it ("code:device[...]"): cut at "[", split at ":", stored.
int SourceSetup(const char* sourceText, const char* prefix);

// ---- Inputs by source text ("code:device", optionally followed by "[...]").
int GetInputList(char* buffer, size_t size, const char* separator, const char* sourceText);
int GetInputName(char* buffer, size_t size, const char* sourceText);
int SetInputName(const char* sourceText, const char* inputText);
