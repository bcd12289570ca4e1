/*
 * Does arithmetic in the field of 256 elements, where adding is XOR and multiplying is a table
 * lookup. The lookups go through Tables(), which builds everything once on first use, even with
 * several threads, so callers need no set-up call. The buffer routines add a multiple of one block
 * into another, the step from which repair rows are summed and the restore's matrix is solved.
 */
#include "transport/GaloisField.h"

#include <cstring>
#include <mutex>

namespace {

constexpr int kFieldOrder = 255;  // non-zero elements

struct GfTables {
  uint8_t exp[kFieldOrder];
  uint8_t log[256];
  uint8_t inv[256];
  uint8_t mul[256][256];
};

GfTables g_tables;
std::once_flag g_tablesBuilt;

void BuildTables() {
  unsigned value = 1;
  for (int i = 0; i < kFieldOrder; ++i) {
    g_tables.exp[i] = uint8_t(value);
    value <<= 1;
    // Brings the doubled value back into eight bits: 0x80 becomes 0x100, then 0x1D, which is
    // exp[8].
    if (value & 0x100) value ^= 0x11D;
  }
  // Zero has no logarithm; 255 lies outside the real exponents 0 to 254.
  g_tables.log[0] = 255;
  for (int i = 0; i < kFieldOrder; ++i) g_tables.log[g_tables.exp[i]] = uint8_t(i);
  g_tables.inv[0] = 0;
  // The outer modulo serves x = 1, whose log 0 would give exponent 255, past the table's end.
  for (int x = 1; x < 256; ++x) g_tables.inv[x] = g_tables.exp[(kFieldOrder - g_tables.log[x]) % kFieldOrder];
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      g_tables.mul[a][b] =
          (a == 0 || b == 0) ? 0 : g_tables.exp[(g_tables.log[a] + g_tables.log[b]) % kFieldOrder];
    }
  }
}

const GfTables& Tables() {
  FecBuildGfTables();
  return g_tables;
}

}  // namespace

void FecBuildGfTables() { std::call_once(g_tablesBuilt, BuildTables); }

uint8_t GfExp(int i) {
  // The remainder keeps the sign of i, so -1 is moved up to 254.
  const int e = i % kFieldOrder;
  return Tables().exp[e < 0 ? e + kFieldOrder : e];
}

uint8_t GfLog(uint8_t a) { return Tables().log[a]; }

uint8_t GfInv(uint8_t a) { return Tables().inv[a]; }

uint8_t GfMul(uint8_t a, uint8_t b) { return Tables().mul[a][b]; }

const uint8_t* GfMulRow(uint8_t a) { return Tables().mul[a]; }

void FecXorInto(uint8_t* buffer, const uint8_t* data, int length) {
  int i = 0;
  // Eight bytes at a time; the compiler widens the loop further where it can.
  for (; i + 8 <= length; i += 8) {
    // Copying through memcpy allows buffers of any alignment.
    uint64_t a, b;
    memcpy(&a, buffer + i, 8);
    memcpy(&b, data + i, 8);
    a ^= b;
    memcpy(buffer + i, &a, 8);
  }
  for (; i < length; ++i) buffer[i] ^= data[i];
}

void GfMulAddInto(uint8_t* buffer, const uint8_t* data, uint8_t factor, int length) {
  if (factor == 0) return;
  if (factor == 1) {
    FecXorInto(buffer, data, length);
    return;
  }
  const uint8_t* row = GfMulRow(factor);
  for (int i = 0; i < length; ++i) buffer[i] ^= row[data[i]];
}

void FecEncodeRow(const uint8_t* const* slots, int count, int length, uint8_t* output, int row) {
  if (length <= 0) return;
  // The output is cleared before the slots are read, so it must not overlap them.
  memset(output, 0, size_t(length));
  for (int k = 0; k < count; ++k) GfMulAddInto(output, slots[k], GfExp(int((int64_t(row) * k) % kFieldOrder)), length);
}
