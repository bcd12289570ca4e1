// The front panel's serial link: a two-line, 16-character display with four keys behind a serial
// port. Every command goes out as 0xFE and an instruction byte; a key request (FE 06) is answered
// with 0xFD and a key byte. This unit opens the port named in the path file, writes lines and
// glyphs, polls the keys, keeps the status lines that the program posts for the idle panel, and
// starts and stops the panel with its key reader "LCD ReadKey" (the menu engine).
#pragma once

#include <cstddef>
#include <cstdint>

// Key codes of a poll.
constexpr int kLcdKeyNone = 0;
constexpr int kLcdKeyEsc = 1;
constexpr int kLcdKeyEnter = 2;
constexpr int kLcdKeyUp = 3;
constexpr int kLcdKeyDown = 4;
constexpr int kLcdKeyRequestFailed = -126;

constexpr int kLcdColumns = 16;
// The file that names the panel's serial device, under the appliance root.
constexpr const char* kLcdPortPathFile = "/var/lib/velmor/LCDPort1";

// Starts the panel: settings "NEWLCD" (key generation) and "USELCD", the port (the path file, else
// the two fallback names), the start-up commands, the glyphs and the key reader. Returns 1.
int InitLCD();
// Stops the key reader, writes the shutdown lines and closes the port. Returns 1.
int CloseLCD1();
// InitLCD after installing the panel's actions and value texts as the menu's callbacks; CloseLCD1 between two log lines.
int EncInitLCD();
int EncCloseLCD(int unused, int wait);

// Post a status text (formatted, padded to 16 characters) for the idle panel; any thread.
void LcdPrintLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LcdPrintLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Format a text and write it to a display line at once (short texts clear the rest of the line).
void LcdShowLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LcdShowLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// FE 02, FE 80 or FE C0, then at most 16 characters; line index 0 or 1.
void LcdWriteLine(const char* text, int line);
// FE and the instruction byte, when a port is open.
void LcdCommand(uint8_t instruction);
// One character at the display address, when a port is open.
void LcdWriteCharacter(char character);
// Opens and configures the port named by the path file, or the fallback path when the file holds
// fewer than 3 bytes: 0 open, 1 failed (logged).
int LcdOpenPort(const char* fallbackPath);
// Defines the eight bar-graph glyphs (64 rows).
void LcdLoadGlyphs();
// One key poll: request, reply (awaited at most about 100 ms), decode. A key code.
int LcdPollKey();
// Writes the posted status lines that changed while the panel is idle: 1 when line 2 was written,
// else whether line 1 was.
int LcdShowStatusLines();

// Whether a port is open.
bool LcdPortIsOpen();
// The idle flag shared with the menu engine: 1 while the status lines are shown.
bool LcdIsIdle();
void LcdSetIdle(bool idle);
// Whether the key reader is to keep running.
bool LcdKeyReaderShouldRun();

// Pure helpers of the link, for its readers and their tests.
// The key code of a key report (0xFD and a key byte) for the new (non-zero) or old panel; 0 for a
// report that is short or malformed.
int LcdDecodeKeyReport(const uint8_t* bytes, size_t count, int newPanel);
// The device path that the path file's contents name: the text without leading and trailing
// blanks, tabs, line ends and zero bytes; the fallback when the file holds fewer than 3 bytes.
// Written to output (at most size - 1 characters, terminated).
void LcdDevicePathFromFile(const char* contents, size_t count, const char* fallbackPath, char* output,
                           size_t size);
// Glyph k (0 to 7), row r (0 to 7) of the bar-graph glyph table.
uint8_t LcdGlyphRow(int glyph, int row);
