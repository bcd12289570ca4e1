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
  const std::string more = m[8].str();
  // Named fields after the fixed ones, in any order; these three must be there.
  const auto field = [&more](const char* name, uint32_t* value) {
    const std::regex pattern(std::string(" ") + name + "=([0-9]+)");
    std::smatch found;
    if (!std::regex_search(more, found, pattern)) return false;
    *value = uint32_t(std::stoul(found[1].str()));
    return true;
  };
  return field("restored", &line->restored) && field("fec_failed", &line->fecFailed) &&
         field("open_failed", &line->openFailed);
}
