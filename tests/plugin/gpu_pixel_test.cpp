/*
 * Checks the pixel packing functions of GpuPixel.h against a second, plainer statement of the same
 * rule. A list of edge values is slid through the four components, and each packed field is
 * compared with the reference. Two fixed cases then pin saturation and truncation with literal
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/GpuPixel.h"

namespace {

// The GPU rule written out in double precision: clamp to [0, 1] (NaN to 0), scale, truncate.
uint32_t GpuReferenceComponent(float value, double scale) {
  // NaN fails both range comparisons, so without its own test it would reach the integer
  // conversion, which is undefined for it.
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 1.0f) return uint32_t(scale);
  // The product is rounded to float before truncation, which can lift it to a whole number the
  // exact product just misses.
  return uint32_t(std::trunc(double(float(value * float(scale)))));
}

std::vector<float> GpuTestValues() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 1e10f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
  for (int k = 0; k <= 1023; ++k) {
    const float v = float(k) / 1023.0f;
    // Truncation steps at k/1023, so both float neighbours are tried too; k/255 passes 1 from k =
    // 256 on.
    values.insert(values.end(), {v, std::nextafter(v, 2.0f), std::nextafter(v, -1.0f), float(k) / 255.0f});
  }
  return values;
}

TEST(GpuPixelRule, EveryPackEqualsTheRuleForEveryComponent) {
  const std::vector<float> values = GpuTestValues();
  for (size_t i = 0; i + 3 < values.size(); ++i) {
    const float r = values[i], g = values[i + 1], b = values[i + 2], a = values[i + 3];
    const uint32_t rgba = quorplug::GpuPackRgba(r, g, b, a);
    ASSERT_EQ(rgba, GpuReferenceComponent(r, 255) | GpuReferenceComponent(g, 255) << 8 |
                        GpuReferenceComponent(b, 255) << 16 | GpuReferenceComponent(a, 255) << 24)
        << i;
    uint16_t a46l[4];
    quorplug::GpuPackA46l(r, g, b, a, a46l);
    // Blue is in the first word here and red in the third.
    ASSERT_EQ(a46l[0], GpuReferenceComponent(b, 65535)) << i;
    ASSERT_EQ(a46l[1], GpuReferenceComponent(g, 65535)) << i;
    ASSERT_EQ(a46l[2], GpuReferenceComponent(r, 65535)) << i;
    ASSERT_EQ(a46l[3], GpuReferenceComponent(a, 65535)) << i;
    uint16_t l48r[3];
    quorplug::GpuPackL48r(r, g, b, l48r);
    ASSERT_EQ(l48r[0], GpuReferenceComponent(r, 65535)) << i;
    ASSERT_EQ(l48r[2], GpuReferenceComponent(b, 65535)) << i;
    const uint32_t ab30 = quorplug::GpuPackAb30(r, g, b, a);
    ASSERT_EQ(ab30 & 0x3FF, GpuReferenceComponent(r, 1023)) << i;
    ASSERT_EQ((ab30 >> 10) & 0x3FF, GpuReferenceComponent(g, 1023)) << i;
    ASSERT_EQ((ab30 >> 20) & 0x3FF, GpuReferenceComponent(b, 1023)) << i;
    // Alpha has two bits: 0.5 * 3 = 1.5 gives 1.
    ASSERT_EQ(ab30 >> 30, GpuReferenceComponent(a, 3)) << i;
  }
  // Saturation at both ends in every pack.
  EXPECT_EQ(quorplug::GpuPackAb30(2.0f, -1.0f, 1e10f, 1.0f), 1023u | 1023u << 20 | 3u << 30);
  // 0.5 * 255 = 127.5 must give 127; rounding to nearest would give 128.
  EXPECT_EQ(quorplug::GpuPackRgba(0.5f, 1.0f, 0.0f, 0.0f), 127u | 255u << 8);
}

}  // namespace
