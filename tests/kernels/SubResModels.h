// Models of the sub-resolution kernels and frame drivers, written output by output from the
// formulas, for the harness to hold the kernels against. Each model also knows its kernel's
// footprint: how many outputs it writes and how many source elements it reads for a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/scale/SubResDrivers.h"

namespace subres_model {

int Avg(int x, int y);
int Ravg(int x, int y);

// A count's outputs and source elements (samples of one component for split and pair kernels,
// bytes for interleaved ones); 0 and 0 for a count of 0 or below or one past a line's capacity.
struct Footprint {
  ptrdiff_t writes = 0;
  ptrdiff_t reads = 0;
};

// Row-shaped models (destination, count, source), 8-bit or 16-bit.
template <typename Out, typename In>
using RowModel = void (*)(Out* destination, int count, const In* source);

// Every row kernel of the family: its name, portable kernel, model and footprint.
template <typename Out, typename In>
struct RowEntry {
  std::string name;
  void (*kernel)(Out*, int, const In*);
  RowModel<Out, In> model;
  Footprint (*footprint)(int count);
  bool inPlace = false;  // the kernel may run with the destination at the source
};

std::vector<RowEntry<uint8_t, uint8_t>> ByteRowEntries();
std::vector<RowEntry<uint16_t, uint16_t>> WordRowEntries();
std::vector<RowEntry<uint8_t, uint16_t>> DepthRowEntries();

struct SplitEntry {
  std::string name;
  SubResSplitKernel kernel;
  SubResSplitKernel model;
  Footprint (*footprint)(int count);  // reads in pairs
};

struct PairEntry {
  std::string name;
  SubResPairKernel kernel;
  SubResPairKernel model;
  Footprint (*footprint)(int count);  // reads in pairs of each row
};

struct InterleavedEntry {
  std::string name;
  SubResInterleavedKernel kernel;
  SubResInterleavedKernel model;
  Footprint (*footprint)(int count);  // bytes
};

std::vector<SplitEntry> SplitEntries();
std::vector<PairEntry> PairEntries();
std::vector<InterleavedEntry> InterleavedEntries();

// The largest count whose reading fits in `available` source elements.
int ReachWithin(Footprint (*footprint)(int count), ptrdiff_t available);
// The footprint of a kernel of the lists above, by its portable function; null if unknown.
Footprint (*FootprintOf(const void* kernel))(int count);

// Vertical kernels.
void RowMixModel(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count, int weightA, int weightB,
                 int shift);
void Rows9To4Model(uint8_t* destination, const uint8_t* source, int count, int stride);
void Rows15To8Model(uint8_t* destination, const uint8_t* source, int count, int stride);

// ---- Frame drivers.

enum class DriverShape { Luma, Split, Pair };

struct DriverGeometry {
  int sourceLines;  // 720 or 1080
  int outputLines;  // 480 or 576
  int sourceWidth;  // 1280 or 1920
  int groupRows;    // source rows of a group: 3, 5, 9, 15
  int frameRows;    // rows a group yields with a second source: 2, 4, 8, 16
};

struct DriverEntry {
  std::string name;
  DriverGeometry geometry;
  DriverShape shape;
  SubResLumaDriver luma = nullptr;
  SubResSplitDriver split = nullptr;
  SubResPairDriver pair = nullptr;
};

// The twelve HD drivers in order.
std::vector<DriverEntry> HdDriverEntries();

// Output rows (chroma rows for pair drivers) the driver writes for `rows`, and the source rows it
// reads from each source.
ptrdiff_t DriverRowsWritten(const DriverEntry& driver, bool frame, int rows);
ptrdiff_t DriverSourceRows(const DriverEntry& driver, bool frame, int rows);
// Samples the driver writes from the start of each output row with this width and final kernel:
// a kernel's whole groups may reach into the next row.
int DriverRowSamples(const DriverEntry& driver, int width, const void* kernel);

// The driver as a model: rows built one by one from the vertical formulas, the horizontal
// models and the final kernel, with the final count from the kernel's footprint.
void LumaDriverModel(const DriverGeometry& geometry, uint8_t* destination, int width, int rows, const uint8_t* source,
                     const uint8_t* second, int stride, SubResRow8Kernel kernel);
void SplitDriverModel(const DriverGeometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows,
                      const uint8_t* source, const uint8_t* second, int stride, SubResSplitKernel kernel);
void PairDriverModel(const DriverGeometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows,
                     const uint8_t* source, const uint8_t* second, int stride, SubResPairKernel kernel);

}  // namespace subres_model
