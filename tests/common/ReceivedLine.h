// The receiver's last line, "RECEIVED frames=%u decoded=%u damaged=%u lost_packets=%u
// psnr_y_avg=%.2f psnr_y_min=%.2f damaged_psnr_y_avg=%.2f restored=%u fec_failed=%u open_failed=%u extra=%u
// no_picture=%u lost_other=%u", read back for tests (further "name=value" fields after these are
// passed over).
#pragma once

#include <cstdint>
#include <string>

struct ReceivedLine {
  uint32_t frames = 0;
  uint32_t decoded = 0;  // damaged pictures included
  uint32_t damaged = 0;
  uint32_t lostPackets = 0;  // video packets
  double psnrAverage = 0;  // over the undamaged pictures
  double psnrMinimum = 0;
  double damagedPsnrAverage = 0;
  uint32_t restored = 0;  // packets rebuilt from repair packets
  uint32_t fecFailed = 0;  // groups their repair packets could not rebuild
  uint32_t openFailed = 0;  // sealed packets that did not open
  uint32_t extra = 0;  // tagged records of the extra-data packets
  uint32_t noPicture = 0;  // received frames that gave no picture
  uint32_t lostOther = 0;  // lost stuffing, metadata, sound and needed repair packets
};

// Finds the line in text; false when there is none or it does not read.
bool ParseReceivedLine(const std::string& text, ReceivedLine* line);
