// The front panel's value editors: an IPv4 address or a bounded decimal number typed on the
// panel. An editor writes the value on line 2, shows a blinking cursor on one digit and polls the
// keys itself (every 130 ms) until the user accepts or cancels: ESC and ENT move the cursor left
// and right and leave the editor at either end, UP and DOWN step the digit under the cursor.
//
// Editors run only on the key reader (inside a menu action), whose menu loop waits meanwhile.
// Called on any other thread, without an open port, or when the panel stops while one runs, an
// editor ends at once as cancelled: nobody is there to press a key.
#pragma once

#include <cstdint>

// The polling interval of the editors.
constexpr int kLcdEditorPollMs = 130;

// Places the blinking cursor at a column of line 2: FE C0+column, then FE 0D.
void LcdSetCursor(int column);

// Edits an address (first octet in the top byte) laid out "%03d.%03d.%03d.%03d"; line 1 shows the
// title, or "ENTER IP ADDR:" when it is null. 1 accepted (the address updated), 0 cancelled
// (unchanged).
int LcdEditIpAddress(uint32_t* address, const char* title);
// Edits octet n (0 to 3) from digit e (0 to 2): 1 when the cursor leaves it to the right, -1 to the
// left (the octet updated in both cases), 0 when the editor is to end (the octet unchanged).
int LcdEditIpOctet(int32_t octets[4], int n, int e);

// Edits a number between minimum and maximum (both included), zero-padded to the digits of the
// maximum; line 1 shows the title, or "ENTER NUMBER:" when it is null. The cursor starts on the
// last digit when startAtLastDigit is set, else on the first. 1 accepted (the value updated),
// 0 cancelled (unchanged).
int LcdEditNumber(int32_t* value, const char* title, int32_t minimum, int32_t maximum, int startAtLastDigit);
// Edits `digits` digits from position p (0 on the left): 1 when the cursor leaves to the right,
// -1 to the left (the value updated in both cases), 0 when the editor is to end (unchanged).
int LcdEditDigits(int32_t* value, int32_t minimum, int32_t maximum, int digits, int p);

// The number of decimal digits of a value (1 below 10).
int LcdDecimalDigits(int32_t value);
// One UP (up set) or DOWN step of the decimal digit of weight `weight` in value: the digit moves
// by one with wrap-around, again while the result lies outside minimum..maximum, at most 10 times
// (the value itself after 10).
int32_t LcdStepDigit(int32_t value, int32_t weight, bool up, int32_t minimum, int32_t maximum);
