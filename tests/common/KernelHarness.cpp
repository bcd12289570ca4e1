#include "common/KernelHarness.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace kernel_harness {

namespace {

constexpr size_t kAlignment = 64;
// Pointers are misaligned within this many bytes of a 64-byte boundary.
constexpr size_t kMisalignmentSpan = 32;
// Area beyond the furthest element a row kernel may touch, so that an overrun lands in poison.
constexpr ptrdiff_t kSpareElements = 64;

uint32_t SeedOf(const std::string& name) { return uint32_t(std::hash<std::string>{}(name)); }

// Element value at a byte offset, little-endian, for messages.
uint32_t ElementAt(const uint8_t* data, ptrdiff_t elementIndex, size_t elementSize) {
  uint32_t value = 0;
  for (size_t byte = 0; byte < elementSize; ++byte) {
    value |= uint32_t(data[elementIndex * ptrdiff_t(elementSize) + ptrdiff_t(byte)]) << (8 * byte);
  }
  return value;
}

ptrdiff_t FloorDiv(ptrdiff_t value, ptrdiff_t divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// The first offset in [begin, end) where the variant differs from the reference (inside the
// footprint) or from the contents before the call (outside it, where the reference must not
// differ either); end when there is none.
ptrdiff_t FirstDifference(const GuardedArea& before, const GuardedArea& reference, const GuardedArea& variant,
                          ptrdiff_t begin, ptrdiff_t end, bool inside) {
  if (begin >= end) return end;
  const uint8_t* expected = (inside ? reference.Data() : before.Data()) + begin;
  const size_t bytes = size_t(end - begin);
  const bool variantAgrees = memcmp(variant.Data() + begin, expected, bytes) == 0;
  if (variantAgrees && (inside || memcmp(reference.Data() + begin, before.Data() + begin, bytes) == 0)) return end;
  for (ptrdiff_t offset = begin; offset < end; ++offset) {
    if (variant.At(offset) != expected[offset - begin]) return offset;
    if (!inside && reference.At(offset) != before.At(offset)) return offset;
  }
  return end;
}

std::vector<size_t> ElementBoundaries(size_t elementSize) {
  std::vector<size_t> offsets;
  for (size_t offset = 0; offset < kMisalignmentSpan; offset += elementSize) offsets.push_back(offset);
  return offsets;
}

struct Placement {
  size_t destination = 0;
  size_t source = 0;
};

struct Trial {
  int count = 0;
  Placement placement;
  InputMix mix = InputMix::Random;
  bool inPlace = false;
};

// Aligned pointers always; where allowed, one more placement per count, turning through the
// misalignments so that the counts together meet every one of them; and, for kernels with a
// source, at every other count one where exactly one side is aligned (the destination and the
// source in turn), the other turning through its misalignments, so that a variant choosing its
// aligned path by one pointer's alignment alone meets the other's misalignment.
std::vector<Placement> PlacementsFor(const RowContract& contract, size_t countIndex) {
  std::vector<Placement> placements{{0, 0}};
  if (!contract.misalignedAllowed) return placements;
  const std::vector<size_t> destinations = ElementBoundaries(contract.destinationElement);
  const std::vector<size_t> sources = ElementBoundaries(std::max<size_t>(contract.sourceElement, 1));
  placements.push_back(
      {destinations[(countIndex * 7 + 1) % destinations.size()], sources[(countIndex * 5 + 3) % sources.size()]});
  if (contract.sourceElement == 0 || countIndex % 2 != 0) return placements;
  const size_t turn = countIndex / 4;
  if (countIndex % 4 == 0 && sources.size() > 1) {
    placements.push_back({0, sources[1 + turn % (sources.size() - 1)]});
  } else if (countIndex % 4 == 2 && destinations.size() > 1) {
    placements.push_back({destinations[1 + turn % (destinations.size() - 1)], 0});
  }
  return placements;
}

// In place the destination is the source too: at an element boundary of both.
Placement InPlacePlacement(const RowContract& contract, Placement placement) {
  const size_t element = std::max(contract.destinationElement, contract.sourceElement);
  placement.destination = placement.destination / element * element;
  placement.source = placement.destination;
  return placement;
}

class RowChecker {
 public:
  explicit RowChecker(const RowKernelCase& kernelCase)
      : case_(kernelCase), contract_(kernelCase.contract), seed_(SeedOf(kernelCase.variant + kernelCase.reference)),
        inputs_(seed_) {}

  // False once a failure has been reported.
  bool Run(const Trial& trial);
  int Calls() const { return calls_; }

 private:
  std::string Context(const Trial& trial, bool inverted) const;
  bool CheckReturned(const std::string& context, const char* who, const void* returned, const GuardedArea& area,
                     int count) const;
  bool CheckRound(const Trial& trial, bool inverted, const std::vector<uint8_t>& input, uint32_t value,
                  std::vector<uint8_t>& referenceWrites);

  const RowKernelCase& case_;
  const RowContract& contract_;
  uint32_t seed_;
  InputGenerator inputs_;
  int calls_ = 0;
};

std::string RowChecker::Context(const Trial& trial, bool inverted) const {
  char text[256];
  snprintf(text, sizeof(text), "%s vs %s: count %d, destination +%zu, source +%zu, %s inputs%s, poison %s, seed %" PRIu32,
           case_.variant.c_str(), case_.reference.c_str(), trial.count, trial.placement.destination,
           trial.inPlace ? trial.placement.destination : trial.placement.source, InputMixName(trial.mix),
           trial.inPlace ? ", in place" : "", inverted ? "inverted" : "plain", seed_);
  return text;
}

bool RowChecker::CheckReturned(const std::string& context, const char* who, const void* returned,
                               const GuardedArea& area, int count) const {
  const ptrdiff_t expected =
      contract_.returns(count, reinterpret_cast<uintptr_t>(area.Data())) * ptrdiff_t(contract_.destinationElement);
  const ptrdiff_t got = static_cast<const uint8_t*>(returned) - area.Data();
  if (got == expected) return true;
  ADD_FAILURE() << context << ": the " << who << " returned destination + " << got << " bytes, expected + " << expected;
  return false;
}

bool RowChecker::CheckRound(const Trial& trial, bool inverted, const std::vector<uint8_t>& input, uint32_t value,
                            std::vector<uint8_t>& referenceWrites) {
  const std::string context = Context(trial, inverted);
  const int count = trial.count;
  const ptrdiff_t element = ptrdiff_t(contract_.destinationElement);
  size_t capacity = size_t(std::max(count, 0) + kSpareElements) * contract_.destinationElement;
  // In place the area is also the source: it holds everything the kernel reads, with the same
  // spare after it, even where the kernel reads more bytes than it writes.
  if (trial.inPlace) {
    capacity = std::max(capacity, size_t(RoundUp(ptrdiff_t(input.size()), element) + kSpareElements * element));
  }

  GuardedArea before(capacity, trial.placement.destination);
  before.Poison(seed_ + uint32_t(count), inverted);
  if (trial.inPlace && !input.empty()) memcpy(before.Data(), input.data(), input.size());
  GuardedArea reference(capacity, trial.placement.destination);
  GuardedArea variant(capacity, trial.placement.destination);
  reference.CopyFrom(before);
  variant.CopyFrom(before);

  ExactBuffer source(trial.inPlace ? 0 : input.size(), trial.placement.source);
  if (!input.empty() && !trial.inPlace) memcpy(source.Data(), input.data(), input.size());
  const bool hasSource = contract_.sourceElement != 0;
  const void* referenceSource = !hasSource ? nullptr : trial.inPlace ? reference.Data() : source.Data();
  const void* variantSource = !hasSource ? nullptr : trial.inPlace ? variant.Data() : source.Data();

  const void* referenceReturned = case_.callReference(reference.Data(), referenceSource, count, value);
  const void* variantReturned = case_.callVariant(variant.Data(), variantSource, count, value);
  calls_ += 2;

  if (!CheckReturned(context, "reference", referenceReturned, reference, count)) return false;
  if (!CheckReturned(context, "variant", variantReturned, variant, count)) return false;
  if (!trial.inPlace && source.Size() && memcmp(source.Data(), input.data(), input.size()) != 0) {
    ADD_FAILURE() << context << ": the source was written";
    return false;
  }
  const ElementRange writes = contract_.writes(count, reinterpret_cast<uintptr_t>(variant.Data()));
  const ByteRange footprint{writes.begin * element, writes.end * element};
  ptrdiff_t failedAt = 0;
  if (!CheckOutputBytes(context, before, reference, variant, footprint, contract_.destinationElement, &failedAt)) {
    const ptrdiff_t index = FloorDiv(failedAt, element);
    const ptrdiff_t inputElements = hasSource ? ptrdiff_t(input.size() / contract_.sourceElement) : 0;
    if (index >= 0 && index < inputElements) {
      ADD_FAILURE() << context << ": input element " << index << " is "
                    << ElementAt(input.data(), index, contract_.sourceElement);
    } else if (!hasSource) {
      ADD_FAILURE() << context << ": fill value " << value;
    }
    return false;
  }
  // The reference must write its whole footprint: under complementary poison it gives the same bytes.
  std::vector<uint8_t> writtenNow(reference.Data() + footprint.begin, reference.Data() + footprint.end);
  if (inverted && writtenNow != referenceWrites) {
    ADD_FAILURE() << context << ": the reference leaves part of its footprint unwritten; the contract or the "
                  << "model is wrong";
    return false;
  }
  referenceWrites = std::move(writtenNow);
  return true;
}

bool RowChecker::Run(const Trial& trial) {
  const bool hasSource = contract_.sourceElement != 0;
  const ptrdiff_t readElements = hasSource ? std::max<ptrdiff_t>(contract_.reads(trial.count), 0) : 0;
  std::vector<uint8_t> input(size_t(readElements) * contract_.sourceElement);
  if (hasSource) inputs_.Fill(input.data(), size_t(readElements), contract_.sourceElement, contract_.domain, trial.mix);
  const uint32_t value = hasSource ? 0 : inputs_.Next(contract_.domain, trial.mix);
  std::vector<uint8_t> referenceWrites;
  return CheckRound(trial, false, input, value, referenceWrites) &&
         CheckRound(trial, true, input, value, referenceWrites);
}

}  // namespace

bool ProcessorSupports(SimdLevel level) {
  static const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  return features.Supports(level);
}

std::vector<int> CountsPastBlock(int block) {
  const int limit = std::max(72, 4 * block + 8);
  std::vector<int> counts;
  for (int count = 0; count <= limit; ++count) counts.push_back(count);
  for (int width : kPictureWidths) {
    if (width > limit) counts.push_back(width);
  }
  return counts;
}

ptrdiff_t RoundUp(ptrdiff_t n, ptrdiff_t group) { return n <= 0 ? 0 : (n + group - 1) / group * group; }

ptrdiff_t RoundDown(ptrdiff_t n, ptrdiff_t group) { return n <= 0 ? 0 : n / group * group; }

const char* InputMixName(InputMix mix) { return mix == InputMix::Random ? "random" : "extreme"; }

uint32_t InputGenerator::Next(const InputDomain& domain, InputMix mix) {
  std::uniform_int_distribution<uint32_t> anyValue(domain.min, domain.max);
  if (mix == InputMix::Random) return anyValue(random_);
  // Ends and edges most of the time, a random value now and then between them.
  const size_t choices = 2 + domain.edges.size() + 1;
  const size_t pick = std::uniform_int_distribution<size_t>(0, choices - 1)(random_);
  if (pick == 0) return domain.min;
  if (pick == 1) return domain.max;
  if (pick < choices - 1) return std::clamp(domain.edges[pick - 2], domain.min, domain.max);
  return anyValue(random_);
}

void InputGenerator::Fill(void* data, size_t count, size_t elementSize, const InputDomain& domain, InputMix mix) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = Next(domain, mix);
    for (size_t byte = 0; byte < elementSize; ++byte) bytes[i * elementSize + byte] = uint8_t(value >> (8 * byte));
  }
}

void ExactBuffer::AlignedDelete::operator()(uint8_t* memory) const {
  ::operator delete[](memory, std::align_val_t(kAlignment));
}

ExactBuffer::ExactBuffer(size_t bytes, size_t misalignment)
    : storage_(static_cast<uint8_t*>(::operator new[](misalignment + bytes, std::align_val_t(kAlignment)))),
      bytes_(bytes),
      misalignment_(misalignment) {
  // A read just before the data must show as well as one just past it (to the granule that
  // AddressSanitizer can mark; with no misalignment, exactly).
  ASAN_POISON_MEMORY_REGION(storage_.get(), misalignment);
}

SeparateRows::SeparateRows(const void* source, size_t rows, size_t rowBytes, size_t element) {
  const size_t misalignment = reinterpret_cast<uintptr_t>(source) % kAlignment;
  const size_t pattern = misalignment / std::max<size_t>(element, 1);
  for (size_t r = 0; r < rows; ++r) {
    const bool misaligned = misalignment != 0 && ((pattern >> r) & 1) != 0;
    rows_.push_back(std::make_unique<ExactBuffer>(rowBytes, misaligned ? (r + 1) * element : 0));
    if (rowBytes != 0) memcpy(rows_.back()->Data(), static_cast<const uint8_t*>(source) + r * rowBytes, rowBytes);
  }
}

GuardedArea::GuardedArea(size_t bytes, size_t misalignment)
    : whole_(size_t(2 * kGuard) + bytes, misalignment), bytes_(bytes) {}

void GuardedArea::Poison(uint32_t seed, bool inverted) {
  HarnessRandom pattern(seed);
  const uint64_t flip = inverted ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < whole_.Size(); i += sizeof(uint64_t)) {
    const uint64_t bits = pattern() ^ flip;
    memcpy(whole_.Data() + i, &bits, std::min(sizeof bits, whole_.Size() - i));
  }
}

void GuardedArea::CopyFrom(const GuardedArea& other) {
  if (other.whole_.Size() != whole_.Size()) {
    ADD_FAILURE() << "GuardedArea::CopyFrom between areas of " << other.whole_.Size() << " and " << whole_.Size()
                  << " bytes";
    return;
  }
  memcpy(whole_.Data(), other.whole_.Data(), whole_.Size());
}

bool CheckOutputBytes(const std::string& context, const GuardedArea& before, const GuardedArea& reference,
                      const GuardedArea& variant, ByteRange footprint, size_t elementSize, ptrdiff_t* failedAt) {
  return CheckOutputBytes(context, before, reference, variant, std::vector<ByteRange>{footprint}, elementSize,
                          failedAt);
}

bool CheckOutputBytes(const std::string& context, const GuardedArea& before, const GuardedArea& reference,
                      const GuardedArea& variant, const std::vector<ByteRange>& footprint, size_t elementSize,
                      ptrdiff_t* failedAt) {
  std::vector<ByteRange> sorted = footprint;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> inside;  // sorted, without empty or overlapping ranges
  for (const ByteRange& range : sorted) {
    if (range.end <= range.begin) continue;
    if (!inside.empty() && range.begin <= inside.back().end) {
      inside.back().end = std::max(inside.back().end, range.end);
    } else {
      inside.push_back(range);
    }
  }
  // Whole stretches inside and outside the footprint in turn, the first difference in each.
  const ptrdiff_t end = ptrdiff_t(before.Size()) + GuardedArea::kGuard;
  ptrdiff_t offset = -GuardedArea::kGuard;
  const ByteRange* range = nullptr;
  for (size_t next = 0; offset < end;) {
    const bool isInside = next < inside.size() && inside[next].begin <= offset;
    const ptrdiff_t stretchEnd =
        isInside ? std::min(inside[next].end, end) : next < inside.size() ? std::min(inside[next].begin, end) : end;
    offset = FirstDifference(before, reference, variant, offset, stretchEnd, isInside);
    if (offset < stretchEnd) {
      range = isInside ? &inside[next] : nullptr;
      break;
    }
    if (isInside) ++next;
  }
  if (offset >= end) return true;

  if (failedAt) *failedAt = offset;
  const ptrdiff_t element = FloorDiv(offset, ptrdiff_t(elementSize));
  const bool referenceKept = range || reference.At(offset) == before.At(offset);
  const char* where = offset < 0                           ? "in the guard before the output"
                      : offset >= ptrdiff_t(before.Size()) ? "in the guard after the output"
                      : range                              ? "inside the write footprint"
                                                           : "outside the write footprint";
  char values[160];
  snprintf(values, sizeof(values), "variant 0x%X, reference 0x%X, before the call 0x%X",
           ElementAt(variant.Data(), element, elementSize), ElementAt(reference.Data(), element, elementSize),
           ElementAt(before.Data(), element, elementSize));
  const ByteRange shown = range ? *range : inside.empty() ? ByteRange{} : inside.front();
  ADD_FAILURE() << context << ": output element " << element << " (byte " << offset << ", " << where
                << ", footprint bytes " << shown.begin << " to " << shown.end << (inside.size() > 1 ? " and more" : "")
                << ") differs: " << values << (referenceKept ? "" : "; the reference wrote outside its footprint");
  return false;
}

void CheckRowKernel(const RowKernelCase& kernelCase) {
  if (!ProcessorSupports(kernelCase.level)) {
    GTEST_SKIP() << kernelCase.variant << ": the processor lacks " << SimdLevelName(kernelCase.level);
  }
  const RowContract& contract = kernelCase.contract;
  RowChecker checker(kernelCase);
  const std::vector<int> counts = CountsPastBlock(contract.block);
  int countsChecked = 0;
  for (size_t index = 0; index < counts.size(); ++index) {
    const int count = counts[index];
    if (contract.countAllowed && !contract.countAllowed(count)) continue;
    ++countsChecked;
    for (const Placement& placement : PlacementsFor(contract, index)) {
      for (InputMix mix : {InputMix::Random, InputMix::Extremes}) {
        if (!checker.Run({count, placement, mix, false})) return;
        if (contract.inPlaceAllowed && !checker.Run({count, InPlacePlacement(contract, placement), mix, true})) return;
      }
    }
  }
  printf("[  HARNESS ] %s (%s) vs %s: %d counts, %d calls, every byte as the reference\n", kernelCase.variant.c_str(),
         SimdLevelName(kernelCase.level), kernelCase.reference.c_str(), countsChecked, checker.Calls());
}

std::string RowKernelCaseName(const testing::TestParamInfo<RowKernelCase>& info) {
  return info.param.variant + "_vs_" + info.param.reference;
}

void PrintTo(const RowKernelCase& kernelCase, std::ostream* stream) {
  *stream << kernelCase.variant << " (" << SimdLevelName(kernelCase.level) << ") vs " << kernelCase.reference;
}

}  // namespace kernel_harness
