/*
 * Maps packet type numbers to names and slice layouts, and platform codes to names. One table of
 * number runs describes the video types: the layout query searches it on each call, while the name
 * table expands it once, on the first name lookup, into a string per sliced type. Names go by the
 * low 8 bits, but the layout query compares the whole number, so 306 is named "v-420" yet has no
 * layout. The returned strings are static and must not be freed.
 */
#include "frames/PacketTypes.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

struct SliceRun {
  uint8_t first;
  uint8_t last;
  int sampling;
  int slices;
};

// The video types; a run's slice index counts from its first type.
constexpr SliceRun kVideoRuns[] = {
    {50, 50, 0, 1},  {51, 51, 1, 1},  {52, 52, 2, 1},  {64, 67, 0, 4},   {68, 71, 1, 4},
    {72, 73, 0, 2},  {74, 75, 1, 2},  {76, 77, 2, 2},  {80, 87, 0, 8},   {88, 95, 1, 8},
    {96, 99, 2, 4},  {100, 107, 2, 8},
};

// Both ends belong to a run and no runs overlap, so the order of the table does not matter.
const SliceRun* FindRun(uint32_t type) {
  for (const SliceRun& run : kVideoRuns) {
    if (type >= run.first && type <= run.last) return &run;
  }
  return nullptr;
}

// Every type's name; the sliced video types' names ("v-s" + slice count + slice index +
// sampling) are written into the table's own storage.
class NameTable {
 public:
  NameTable() {
    // Filled first, so that a number named by neither step below still gives text.
    names_.fill("unknown");
    static const std::pair<int, const char*> kNamed[] = {
        {0, "zlv-test"},    {1, "f-420"},      {2, "f-422"},     {3, "f-gsm"},      {4, "f-aac"},
        {5, "f-glb"},       {6, "f-spx"},      {7, "f-gsm48"},   {8, "f-aac48"},    {9, "f-glb48"},
        {10, "f-spx48"},    {11, "f-fec-p"},   {12, "f-fex-e"},  {33, "line-21"},   {34, "vanc-raw"},
        {35, "hdr-info"},   {36, "anc-pack"},  {50, "v-420"},    {51, "v-422"},     {52, "v-444"},
        {160, "a-gsm"},     {161, "a-aac"},    {162, "a-glb"},   {164, "a-pcm"},    {176, "a-gsm48"},
        {177, "a-aac48"},   {178, "a-glb48"},  {180, "a-pcm48"}, {236, "v-encr"},   {237, "a-encr"},
        {238, "e-encr"},    {239, "f-encr"},   {244, "zarp-back"}, {245, "xml-srv"}, {246, "zarp-ts"},
        {247, "zarp-base"}, {248, "text"},     {249, "fec-e"},   {250, "restart"},  {251, "res-req"},
        {252, "int-up"},    {253, "buffer-s"}, {254, "fec-p"},   {255, "info-data"},
    };
    for (const auto& [type, name] : kNamed) names_[size_t(type)] = name;
    static const char* const kSampling[] = {"420", "422", "444"};
    for (const SliceRun& run : kVideoRuns) {
      if (run.slices == 1) continue;
      for (uint32_t type = run.first; type <= run.last; ++type) {
        // Type 85 lies in the run 80 to 87 (8 slices, 4:2:0) and becomes "v-s85-420", which with
        // its terminator takes 10 of the 12 bytes.
        std::snprintf(sliced_[type], sizeof sliced_[type], "v-s%d%u-%s", run.slices, type - run.first,
                      kSampling[run.sampling]);
        // The pointer leads into this object, so a copied table would still point into the
        // original.
        names_[type] = sliced_[type];
      }
    }
    // Type 77 has always carried the name of type 76.
    names_[77] = names_[76];
  }

  const char* operator[](uint32_t type) const { return names_[type & 0xFF]; }

 private:
  std::array<const char*, 256> names_;
  char sliced_[256][12] = {};
};

}  // namespace

const char* PacketTypeName(uint32_t type) {
  static const NameTable names;
  return names[type];
}

bool VideoPacketTypeLayout(uint32_t type, int* sampling, int* slices, int* index) {
  const SliceRun* run = FindRun(type);
  if (sampling) *sampling = run ? run->sampling : 0;
  if (slices) *slices = run ? run->slices : 0;
  // Type 70 in the run 68 to 71 gives index 2.
  if (index) *index = run ? int(type - run->first) : 0;
  return run != nullptr;
}

const char* PlatformName(uint32_t code) {
  static const char* const kNames[] = {"UNKNOWN", "WIN32", "WIN64",   "MACOS",  "UNKNOWN",
                                       "WINCE",   "IPHONE", "ANDROID", "LINUX"};
  const uint32_t index = code & 0xFF;
  return index < 9 ? kNames[index] : "UNKNOWN";
}
