#include "common/ReceivedLine.h"

#include <regex>

bool ParseReceivedLine(const std::string& text, ReceivedLine* line) {
  static const std::regex kLine(
      "RECEIVED frames=([0-9]+) decoded=([0-9]+) damaged=([0-9]+) lost_packets=([0-9]+) psnr_y_avg=([0-9.]+) "
      "psnr_y_min=([0-9.]+) damaged_psnr_y_avg=([0-9.]+)((?: [a-z_]+=[0-9.]+)*)\n");
  std::smatch m;
  if (!std::regex_search(text, m, kLine)) return false;
  line->frames = uint32_t(std::stoul(m[1].str()));
  line->decoded = uint32_t(std::stoul(m[2].str()));
  line->damaged = uint32_t(std::stoul(m[3].str()));
  line->lostPackets = uint32_t(std::stoul(m[4].str()));
  line->psnrAverage = std::stod(m[5].str());
  line->psnrMinimum = std::stod(m[6].str());
  line->damagedPsnrAverage = std::stod(m[7].str());
  // Named fields after the fixed ones, in any order; these four must be there.
  static const std::regex kRestored(" restored=([0-9]+)");
  static const std::regex kFecFailed(" fec_failed=([0-9]+)");
  static const std::regex kOpenFailed(" open_failed=([0-9]+)");
  static const std::regex kExtra(" extra=([0-9]+)");
  const std::string more = m[8].str();
  const auto field = [&more](const std::regex& pattern, uint32_t* value) {
    std::smatch found;
    if (!std::regex_search(more, found, pattern)) return false;
    *value = uint32_t(std::stoul(found[1].str()));
    return true;
  };
  return field(kRestored, &line->restored) && field(kFecFailed, &line->fecFailed) &&
         field(kOpenFailed, &line->openFailed) && field(kExtra, &line->extra);
}
