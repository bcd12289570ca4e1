// The file of the record command: where it may go, how it is made, and its header. A recording
// is confined to one folder: the requested name must be a plain base name, and neither the
// folder nor the file is opened through a symbolic link, so a name can never reach another file.
//
// The file: the 12-byte header ("ZEML", u32 562177, u16 width, u16 height, little-endian), then
// the records of every packet the send layer queues (SetRecordFile), without a trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr size_t kRecordHeaderSize = 12;
constexpr uint32_t kRecordHeaderWord = 562177;
constexpr size_t kLongestRecordName = 255;

// Not empty, not "." or "..", no '/', at most 255 bytes.
bool IsRecordFileName(const char* name);
// The folder "records" beside the settings file at the path; "/var/lib/velmor/records" when
// there is no path.
std::string RecordFolderBeside(const char* settingsPath);
// Creates the folder when it is missing, creates (or truncates) the named regular file in it,
// writes the header with the low 16 bits of width and height and flushes it. Null on failure,
// logged ("Can't open file for record"), with no file left behind.
FILE* CreateRecordFile(const std::string& folder, const char* name, uint32_t width, uint32_t height);
