// The record of the last Dolby Vision metadata that the capture front decoded from the pictures,
// with the print flag ("DolbyPrint") that turns the readers' dumps on. The readers write it on the
// capture device's thread; the control socket reads it on its own. Every change and every copy
// is taken as a whole under one lock, so a reader never sees the values of two packets mixed.
#pragma once

#include <cstdint>

struct DolbyInfo {
  int32_t version = 0;  // 0 none; a tunnelled packet's version byte; 1 for a parity-bit payload
  int32_t size = 0;     // bytes of the last decoded packet or payload
  int32_t trims = 0;
  int32_t pqLow = 0;    // tunnelled: crush x 4095; parity bits: master minimum PQ
  int32_t pqHigh = 0;   // tunnelled: clip x 4095; parity bits: master maximum PQ
  int32_t pqThird = 0;  // tunnelled: mid x 4095; parity bits: master diagonal
  char hostAddress[16] = "";  // the grading host the tunnelled metadata names, dotted
  char hostPort[16] = "";     // its port, decimal
};

// A consistent copy of the record.
DolbyInfo DolbyInfoNow();
// Stores the decoded values (version, size, trims and the three PQ values); the host stays.
void DolbyInfoSetDecoded(const DolbyInfo& decoded);
// Stores the grading host's texts (cut to 15 characters).
void DolbyInfoSetHost(const char* address, const char* port);
// No metadata with the frame: version 0, the rest stays.
void DolbyInfoClearVersion();
// Clears everything but the host texts.
void DolbyInfoReset();

// Whether the readers dump what they decode, and write their diagnostics, on standard output.
bool DolbyPrintEnabled();
void DolbySetPrint(bool on);
