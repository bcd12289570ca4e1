// What the front panel's menu entries do: the action callback that the encoder installs for the
// menu engine and that the control socket calls for the web front end's virtual panel.
#pragma once

#include <cstdint>

// Performs the action of a menu id (or of the control socket's network modes 7101 to 7104). 0.
int Encoder_LCD_PerfomAction(int actionId);
// Edits the decoder address of link 0 or 1 ("DecoderIP", "DecoderIP2"), starting from the stored
// one or the default (first octet in the top byte), and stores it when accepted.
void LcdShowDecoderIp(uint32_t defaultAddress, int link);
