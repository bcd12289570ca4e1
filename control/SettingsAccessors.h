// Settings read and written from many places, each with its rule applied in one place.
// Setters store into settings.xml through g_ProfSect at once.
#pragma once

#include <cstddef>

#include "framework/xml/SettingNotes.h"

// Ports: which 0 is the first decoder's ("udp_port", default 1770), else the second's
// ("udp_port2", default the first's). A stored port outside 1..65535 is clamped, as SetUdpPort
// clamps, and said once.
int GetUdpPort(int which);
// Stores "udp_port" clamped to 1..65535.
void SetUdpPort(int port);
int ClampUdpPort(int port);

// The capture pipeline's output scaling mode (3: full size).
int GetScalingMode();

// The most characters a decoder address slot holds: a dotted IPv4 address fits.
constexpr size_t kDecoderSlotCharacters = 15;

// Index 0: "DecoderIP"; 1: "DecoderIP2", falling back to the first decoder when it is not a
// usable address; above 1: "0.0.0.0". The text lives in a shared slot that later calls overwrite.
// A configured text longer than the slot holds is refused, never cut (a cut host name may name
// another host, which would get the stream): the error is logged, the slot is left empty, and
// DecoderRefusalText says so until the slot is filled with a text that fits.
const char* GetDecoderIP(int index = 0);
// The same address copied into the caller's buffer (at most size - 1 characters, terminated), for
// threads that must not share the slots; returns the buffer.
char* GetDecoderIP(int index, char* buffer, size_t size);
// Whether a slot refused its configured text at its last filling.
bool DecoderAddressRefused();
// The status text of a refusal ("DecoderIP REFUSED: ..."), or an empty text; from any thread.
void DecoderRefusalText(char* buffer, size_t size);
void SetDecoderIP(int index, const char* address);

// One frame period at a frame rate given times 1000, seconds (0 for a rate of 0 or less).
double FramePeriodSeconds(int rateTimes1000);
// One frame period of the stream format, seconds (0 while no format is known).
double StreamFramePeriodSeconds();
// The longest buffer: the front panel's longest choice ("SET 10 Seconds"). The capture queue's
// 300 frame sets bound the frames the encoder lets wait anyway (12 s at 25 frames a second).
constexpr double kMaxBufferSeconds = 10.0;
// The stored buffer length "BufferSuze" (default 3.0 s). A value that is not a finite number
// ("nan", "inf", "1e999") counts as the default, one above the longest as the longest, each said
// once; the stored text is left alone.
double ReadStoredBufferSeconds();
// The buffer the rebuild uses for the stored one: at least one frame period, said once when the
// stored value is shorter.
double BufferSecondsInForce(double stored, double framePeriod);
// Between one frame period and the longest buffer.
double ClampBufferSeconds(double seconds);
double GetBufferSeconds();
// Stores the clamped value as "%2.3f" under "BufferSuze".
void SetBufferSeconds(double seconds);

// At least 16 kbps; at most 25600 kbps on standard-definition pictures. Logs the correction.
int CorrectBitrate(int requestedKbps);
int GetTargetBitrate();
// Stores the request as "TargetBitrate", makes the corrected value current.
void SetTargetBitrate(int requestedKbps);
// The request to make of a target read from the text (the settings file's or the control
// socket's): one below 0 is unreadable (unreadableKbps instead); each is said once, with the tag,
// when it is not used as written, the correction included.
int TargetRequestFromText(const char* tag, const char* key, const char* text, int requestedKbps, int unreadableKbps);
// The stored "TargetBitrate" as such a request (tag "MAIN"); unreadableKbps when it is missing or
// unreadable.
int ReadTargetRequest(int unreadableKbps);

int GetMaxIFrameDistance();
// The distances SetMaxIFrameDistance keeps.
constexpr SettingRange kIntraDistanceSetRange{0, 9999, SettingRange::kClamp};
// Clamps to 0..9999, makes it current, stores "codecMAXIFrameDistance"; returns the value.
int SetMaxIFrameDistance(int distance);
