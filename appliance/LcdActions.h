// What the front panel's menu entries do: the action callback that the encoder installs for the
// menu engine and that the control socket calls for the web front end's virtual panel.
#pragma once

#include <cstddef>
#include <cstdint>

// Performs the action of a menu id (or of the control socket's network modes 7101 to 7104). 0.
int Encoder_LCD_PerfomAction(int actionId);
// Edits the decoder address of link 0 or 1 ("DecoderIP", "DecoderIP2"), starting from the stored
// one or the default (first octet in the top byte), and stores it when accepted.
void LcdShowDecoderIp(uint32_t defaultAddress, int link);

// The value shown beside a menu entry (at most size - 1 characters, terminated); empty for ids
// without one. Showing the three preset entries (1500 to 1502) sets the preset mode and rebuilds
// the Preset list. The capture, encoder and transport figures come from the panel services.
void LcdValueText(int actionId, char* text, size_t size);
// A build date as the compiler writes it ("Oct 20 2021") in the panel's form ("OCT-20-2021").
void LcdBuildDateText(const char* date, char* text, size_t size);
