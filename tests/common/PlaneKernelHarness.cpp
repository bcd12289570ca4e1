/*
 * Compares a variant kernel with its reference by running both on equal picture data and equally
 * prepared output memory. The two public drivers turn a contract into a CallPlan for each count or
 * size and null form, and hand it to one PlaneChecker that lives for the whole case. The checker
 * goes from placements and input mixes down to two rounds under opposite poison, and the second
 * round relies on bytes stored by the first. A failure is reported where it is found and returned
 * as false, which ends the case before its summary line.
 */
#include "common/PlaneKernelHarness.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kernel_harness {

namespace {

// Pointers are misaligned within this many bytes of a 64-byte boundary.
constexpr size_t kMisalignmentSpan = 32;
// Room past the furthest element of a row output, so that an overrun lands in poison.
constexpr ptrdiff_t kSpareElements = 64;
// Source row padding of the padded picture trials, in the layout's units.
constexpr ptrdiff_t kPaddingChoices[] = {1, 3, 8, 13, 64};

// The seed depends only on the case name, not on the clock or on test order, and Context prints it
// with each failure.
uint32_t SeedOf(const std::string& text) { return uint32_t(std::hash<std::string>{}(text)); }

// Lists the null outputs by index for messages: a mask of binary 110 gives "null planes 1 2".
std::string NullPlanesText(NullPlanes nulls) {
  if (nulls == kEveryPlaneGiven) return "every plane given";
  std::string text = "null planes";
  for (int plane = 0; plane < kMaxPlanes; ++plane) {
    if (IsNull(nulls, plane)) {
      text += ' ';
      text += std::to_string(plane);
    }
  }
  return text;
}

// The last row carries no stride padding, so a kernel that reads past its end leaves the buffer.
// With 3 rows of 8 elements at stride 10 this is 2 * 10 + 8 = 28. Empty or negative dimensions
// give 0.
ptrdiff_t PlaneElements(const PicturePlane& plane) {
  if (plane.rows <= 0 || plane.rowElements <= 0) return 0;
  return ptrdiff_t(plane.rows - 1) * plane.stride + plane.rowElements;
}

size_t PlaneBytes(const PicturePlane& plane) { return size_t(PlaneElements(plane)) * plane.element; }

// The n-th misalignment at the element's boundaries.
size_t Misalignment(size_t element, size_t turn) {
  // Offsets stay multiples of the element size. Elements of 2 bytes have 16 choices, 0 to 30
  // bytes, and turn 16 comes back to 0. The element must be from 1 to 32 bytes, or there would be
  // no choice to take the remainder by.
  const size_t choices = kMisalignmentSpan / element;
  return (turn % choices) * element;
}

// Byte ranges a plane's footprint covers, sorted and merged where rows overlap.
std::vector<ByteRange> FootprintOf(const PicturePlane& plane) {
  std::vector<ByteRange> ranges;
  const ptrdiff_t element = ptrdiff_t(plane.element);
  for (int row = 0; row < plane.rows; ++row) {
    const ElementRange written = plane.writes ? plane.writes(row) : ElementRange{};
    // A row the kernel leaves alone adds no range, so all of its bytes count as outside the
    // footprint.
    if (written.end <= written.begin) continue;
    const ptrdiff_t rowStart = ptrdiff_t(row) * plane.stride;
    ranges.push_back({(rowStart + written.begin) * element, (rowStart + written.end) * element});
  }
  std::sort(ranges.begin(), ranges.end(), [](ByteRange a, ByteRange b) { return a.begin < b.begin; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : ranges) {
    // Touching ranges join as well as overlapping ones: 0 to 8 and 8 to 16 become 0 to 16. The
    // maximum keeps the longer end when one range lies inside another.
    if (!merged.empty() && range.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// One call of a kernel as the drivers lay it out.
struct CallPlan {
  PictureLayout layout;
  NullPlanes nulls = kEveryPlaneGiven;
  // RunEveryPlacement sets this anew before each Run; the kernel invocations hold a reference to
  // the plan and read it when called.
  uint32_t parameter = 0;
  InputMix mix = InputMix::Random;
  size_t placementTurn = 0;  // 0: every pointer aligned; otherwise which misalignments
  std::string description;   // count or size, for messages
};

using Invoke = std::function<void(const PlanePointers& planes)>;

// The contents of an input plane: the picture's elements from the domain; the row padding from
// two different random patterns, one for the reference and one for the variant.
struct InputContents {
  std::vector<uint8_t> forReference;
  std::vector<uint8_t> forVariant;
};

// Holds the random streams and counters of one case. The streams advance from trial to trial, so
// the data of a trial depends on all trials before it; adding or reordering trials changes the
// later ones.
class PlaneChecker {
 public:
  PlaneChecker(std::string name, uint32_t seed)
      : name_(std::move(name)), seed_(seed), inputs_(seed), parameters_(seed + 1), padding_(seed) {}

  // Runs the plan with aligned pointers and, where allowed, with the next misalignments, each
  // with random and extreme inputs and a parameter from the domain; the invocations read the
  // plan's parameter. False once a failure was reported.
  bool RunEveryPlacement(CallPlan& plan, bool misalignedAllowed, const InputDomain& parameter,
                         const Invoke& reference, const Invoke& variant);
  int Calls() const { return calls_; }

 private:
  InputContents MakeInput(const PicturePlane& plane, InputMix mix);
  std::string Context(const CallPlan& plan, bool inverted) const;
  bool CheckPlane(const std::string& context, int index, const PicturePlane& plane, const GuardedArea& before,
                  const GuardedArea& reference, const GuardedArea& variant, bool paddedSource) const;
  // Runs the reference and the variant under both poisons.
  bool Run(const CallPlan& plan, const Invoke& reference, const Invoke& variant);
  // The plain round fills referenceWrites and the inverted round compares with it, so both calls
  // must get the same vector.
  bool RunRound(const CallPlan& plan, bool inverted, const std::vector<InputContents>& contents,
                const std::vector<std::vector<uint8_t>>& outputStarts, const Invoke& reference, const Invoke& variant,
                std::vector<std::vector<uint8_t>>& referenceWrites);
  // Samples of the domain for the footprint of an output the kernel reads; empty otherwise.
  std::vector<uint8_t> MakeOutputStart(const PicturePlane& plane, InputMix mix);

  std::string name_;
  uint32_t seed_;
  InputGenerator inputs_;
  // Seeded apart from inputs_, so drawing parameters does not shift the sequence of input samples.
  InputGenerator parameters_;
  HarnessRandom padding_;
  // Grows by one with every RunEveryPlacement call and is not reset, so successive counts, sizes
  // and null forms meet different offsets.
  size_t placementTurn_ = 0;
  int calls_ = 0;
};

// Fills both copies with padding first and lays the picture rows over it, so the copies end up
// equal inside the rows and different between them.
InputContents PlaneChecker::MakeInput(const PicturePlane& plane, InputMix mix) {
  InputContents contents;
  contents.forReference.resize(PlaneBytes(plane));
  if (contents.forReference.empty()) return contents;
  for (auto& byte : contents.forReference) byte = uint8_t(padding_());
  contents.forVariant = contents.forReference;
  // The mask lies between 1 and 255 and is never 0, so each padding byte differs from its
  // counterpart.
  for (auto& byte : contents.forVariant) byte = uint8_t(byte ^ (1 + padding_() % 255));
  std::vector<uint8_t> row(size_t(plane.rowElements) * plane.element);
  for (int r = 0; r < plane.rows; ++r) {
    // The row is generated once in a scratch buffer and copied to both sides; filling each side
    // separately would draw different samples.
    inputs_.Fill(row.data(), size_t(plane.rowElements), plane.element, plane.domain, mix);
    const size_t at = size_t(r) * size_t(plane.stride) * plane.element;
    memcpy(contents.forReference.data() + at, row.data(), row.size());
    memcpy(contents.forVariant.data() + at, row.data(), row.size());
  }
  return contents;
}

std::vector<uint8_t> PlaneChecker::MakeOutputStart(const PicturePlane& plane, InputMix mix) {
  std::vector<uint8_t> samples;
  if (!plane.start) return samples;
  samples.resize(PlaneBytes(plane));
  // Samples cover the whole plane, stride padding included, but RunRound copies only the footprint
  // part, so the rest keeps its poison.
  inputs_.Fill(samples.data(), samples.size() / plane.element, plane.element, *plane.start, mix);
  return samples;
}

std::string PlaneChecker::Context(const CallPlan& plan, bool inverted) const {
  char text[160];
  // snprintf cuts this part at 159 characters; the name and description are joined outside the
  // buffer and stay whole.
  snprintf(text, sizeof(text), ", %s, %s, %s inputs, parameter %" PRIu32 ", poison %s, seed %" PRIu32,
           NullPlanesText(plan.nulls).c_str(), plan.placementTurn ? "misaligned planes" : "aligned planes",
           InputMixName(plan.mix), plan.parameter, inverted ? "inverted" : "plain", seed_);
  return name_ + ": " + plan.description + text;
}

// Checks one output and, on a mismatch, adds a second message that turns the byte position into a
// row and element.
bool PlaneChecker::CheckPlane(const std::string& context, int index, const PicturePlane& plane,
                              const GuardedArea& before, const GuardedArea& reference, const GuardedArea& variant,
                              bool paddedSource) const {
  const std::vector<ByteRange> footprint = FootprintOf(plane);
  // Merged ranges are sorted and disjoint, so the first begin and the last end bound them all.
  // This check comes first because the footprint is used as offsets into the plane.
  if (!footprint.empty() && (footprint.front().begin < 0 || footprint.back().end > ptrdiff_t(before.Size()))) {
    ADD_FAILURE() << context << ": the contract puts output " << index << "'s footprint outside its plane";
    return false;
  }
  ptrdiff_t failedAt = 0;
  const std::string where = context + ", output " + std::to_string(index);
  if (CheckOutputBytes(where, before, reference, variant, footprint, plane.element, &failedAt)) return true;
  const ptrdiff_t rowBytes = plane.stride * ptrdiff_t(plane.element);
  // Only a position inside the plane has a row, and rowBytes must be positive to divide by. With
  // 2-byte elements at stride 10, byte 47 is row 2, element 3: 47 / 20 = 2, and the remaining 7 /
  // 2 = 3.
  if (failedAt >= 0 && failedAt < ptrdiff_t(before.Size()) && rowBytes > 0) {
    ADD_FAILURE() << where << ": that is row " << failedAt / rowBytes << ", element "
                  << failedAt % rowBytes / ptrdiff_t(plane.element) << " of " << plane.rowElements << " (stride "
                  << plane.stride << ")" << (paddedSource ? "; the reference and the variant saw different source "
                                                           "padding, which no result may depend on" : "");
  }
  return false;
}

// Lays out fresh buffers for both kernels, calls the reference and then the variant, and checks
// inputs before outputs. Everything except the poison is the same in the two rounds of a trial.
bool PlaneChecker::RunRound(const CallPlan& plan, bool inverted, const std::vector<InputContents>& contents,
                            const std::vector<std::vector<uint8_t>>& outputStarts, const Invoke& reference,
                            const Invoke& variant, std::vector<std::vector<uint8_t>>& referenceWrites) {
  const std::string context = Context(plan, inverted);
  const PictureLayout& layout = plan.layout;
  const bool misaligned = plan.placementTurn != 0;

  std::vector<ExactBuffer> referenceInputs, variantInputs;
  PlanePointers referencePlanes, variantPlanes;
  for (size_t i = 0; i < layout.inputs.size(); ++i) {
    // The index term moves the planes of one call apart, and both kernels get the same offset. At
    // turn 1, byte inputs 0 and 1 start at offsets 5 and 8; with 4-byte elements the same turns
    // give 20 and 0.
    const size_t offset = misaligned ? Misalignment(layout.inputs[i].element, plan.placementTurn * 5 + 3 * i) : 0;
    referenceInputs.emplace_back(contents[i].forReference.size(), offset);
    variantInputs.emplace_back(contents[i].forVariant.size(), offset);
    if (!contents[i].forReference.empty()) {
      memcpy(referenceInputs.back().Data(), contents[i].forReference.data(), contents[i].forReference.size());
      memcpy(variantInputs.back().Data(), contents[i].forVariant.data(), contents[i].forVariant.size());
    }
    // The pointer is taken while the vector can still grow, so an ExactBuffer must keep its data
    // address when it is moved. The same holds for the output areas below.
    referencePlanes.inputs[i] = referenceInputs.back().Data();
    variantPlanes.inputs[i] = variantInputs.back().Data();
  }

  std::vector<GuardedArea> before, referenceOutputs, variantOutputs;
  for (size_t i = 0; i < layout.outputs.size(); ++i) {
    const PicturePlane& plane = layout.outputs[i];
    const size_t offset = misaligned ? Misalignment(plane.element, plan.placementTurn * 7 + 1 + 5 * i) : 0;
    before.emplace_back(PlaneBytes(plane), offset);
    // The seed leaves out the round, so the plain and inverted rounds differ only by the inverted
    // flag.
    before.back().Poison(seed_ + uint32_t(plan.placementTurn * 31 + i), inverted);
    // An output without start samples loops over an empty list and keeps poison everywhere.
    for (const ByteRange& range : outputStarts[i].empty() ? std::vector<ByteRange>{} : FootprintOf(plane)) {
      memcpy(before.back().Data() + range.begin, outputStarts[i].data() + range.begin, size_t(range.end - range.begin));
    }
    referenceOutputs.emplace_back(PlaneBytes(plane), offset);
    variantOutputs.emplace_back(PlaneBytes(plane), offset);
    // Both outputs start as copies of before, which stays untouched as the record of what the
    // bytes outside the footprint must still be.
    referenceOutputs.back().CopyFrom(before.back());
    variantOutputs.back().CopyFrom(before.back());
    // A null output still gets its three areas, so index i means the same plane in every vector;
    // only its pointer stays null.
    if (IsNull(plan.nulls, int(i))) continue;
    referencePlanes.outputs[i] = referenceOutputs.back().Data();
    variantPlanes.outputs[i] = variantOutputs.back().Data();
  }

  // Serves the failure message only. A single row has no padding in its buffer, since
  // PlaneElements ends with the last row.
  const bool paddedSource = std::any_of(layout.inputs.begin(), layout.inputs.end(), [](const PicturePlane& plane) {
    return plane.rows > 1 && plane.stride > plane.rowElements;
  });
  reference(referencePlanes);
  variant(variantPlanes);
  calls_ += 2;

  for (size_t i = 0; i < layout.inputs.size(); ++i) {
    const std::vector<uint8_t>& expected = contents[i].forReference;
    // Each side is compared with its own contents, because the padding differs between them. The
    // whole buffer is compared, so a write into the padding is found too.
    if (!expected.empty() && (memcmp(referenceInputs[i].Data(), expected.data(), expected.size()) != 0 ||
                              memcmp(variantInputs[i].Data(), contents[i].forVariant.data(), expected.size()) != 0)) {
      ADD_FAILURE() << context << ": input " << i << " was written";
      return false;
    }
  }
  referenceWrites.resize(layout.outputs.size());
  for (size_t i = 0; i < layout.outputs.size(); ++i) {
    if (IsNull(plan.nulls, int(i))) {
      continue;
    }
    if (!CheckPlane(context, int(i), layout.outputs[i], before[i], referenceOutputs[i], variantOutputs[i],
                    paddedSource)) {
      return false;
    }
    // The reference must write its whole footprint: under complementary poison it gives the
    // same bytes.
    std::vector<uint8_t> written;
    for (const ByteRange& range : FootprintOf(layout.outputs[i])) {
      written.insert(written.end(), referenceOutputs[i].Data() + range.begin, referenceOutputs[i].Data() + range.end);
    }
    // A poison byte that starts as 0x5A in the plain round starts as 0xA5 in the inverted one, so
    // a byte the reference skips shows up as a difference here.
    if (inverted && written != referenceWrites[i]) {
      ADD_FAILURE() << context << ": the reference leaves part of output " << i
                    << "'s footprint unwritten; the contract or the model is wrong";
      return false;
    }
    referenceWrites[i] = std::move(written);
  }
  return true;
}

// Draws the inputs and output samples once and shares them between the rounds; new samples for the
// second round would make the reference's results differ for no fault of its own. The plain round
// must come first, and the inverted one is skipped if it fails.
bool PlaneChecker::Run(const CallPlan& plan, const Invoke& reference, const Invoke& variant) {
  std::vector<InputContents> contents;
  for (const PicturePlane& plane : plan.layout.inputs) contents.push_back(MakeInput(plane, plan.mix));
  std::vector<std::vector<uint8_t>> outputStarts;
  for (const PicturePlane& plane : plan.layout.outputs) outputStarts.push_back(MakeOutputStart(plane, plan.mix));
  std::vector<std::vector<uint8_t>> referenceWrites;
  return RunRound(plan, false, contents, outputStarts, reference, variant, referenceWrites) &&
         RunRound(plan, true, contents, outputStarts, reference, variant, referenceWrites);
}

bool PlaneChecker::RunEveryPlacement(CallPlan& plan, bool misalignedAllowed, const InputDomain& parameter,
                                     const Invoke& reference, const Invoke& variant) {
  // The list is built once per call, so the turn advances even when the contract forbids
  // misalignment and the second placement is skipped.
  for (size_t placement : {size_t(0), ++placementTurn_}) {
    if (placement != 0 && !misalignedAllowed) continue;
    plan.placementTurn = placement;
    for (InputMix mix : {InputMix::Random, InputMix::Extremes}) {
      plan.mix = mix;
      plan.parameter = parameters_.Next(parameter, mix);
      if (!Run(plan, reference, variant)) return false;
    }
  }
  return true;
}

// Puts the form with every output given first, so a contract that names no null forms is still
// checked once.
std::vector<NullPlanes> FormsOf(const std::vector<NullPlanes>& nullForms) {
  std::vector<NullPlanes> forms{kEveryPlaneGiven};
  forms.insert(forms.end(), nullForms.begin(), nullForms.end());
  return forms;
}

// A row kernel's call as a picture of one row per plane.
PictureLayout RowLayout(const PlaneContract& contract, int count, NullPlanes nulls) {
  PictureLayout layout;
  for (const RowInput& input : contract.inputs) {
    // A negative count may make the contract return a negative length; it becomes 0 and the input
    // an empty buffer.
    const ptrdiff_t reads = std::max<ptrdiff_t>(input.reads(count, nulls), 0);
    layout.inputs.push_back(InputPlane(input.element, 1, reads, reads, input.domain));
  }
  for (const RowOutput& output : contract.outputs) {
    const ElementRange written = output.writes(count, nulls);
    // The plane covers the count, the written end and 64 spare elements: count 10 with a written
    // end of 12 gives 76. With a negative count and nothing written, the 64 spare elements remain
    // as poison to check.
    const ptrdiff_t elements = std::max<ptrdiff_t>({ptrdiff_t(count), written.end, 0}) + kSpareElements;
    layout.outputs.push_back(OutputPlane(output.element, 1, elements, elements, [written](int) { return written; }));
    layout.outputs.back().start = output.start;
  }
  return layout;
}

// GTEST_SKIP returns from this helper only, so each driver has to ask IsSkipped afterwards and
// return by itself.
void SkipUnsupported(const std::string& variant, SimdLevel level) {
  if (!ProcessorSupports(level)) GTEST_SKIP() << variant << ": the processor lacks " << SimdLevelName(level);
}

}  // namespace

// The values follow the field order of PicturePlane, so a field added or moved there must be
// matched here and in InputPlane. The start samples are left unset; RowLayout assigns them
// afterwards.
PicturePlane OutputPlane(size_t element, int rows, ptrdiff_t rowElements, ptrdiff_t stride,
                         std::function<ElementRange(int row)> writes) {
  return {element, rows, rowElements, stride, {}, std::move(writes), std::nullopt};
}

PicturePlane InputPlane(size_t element, int rows, ptrdiff_t rowElements, ptrdiff_t stride, InputDomain domain) {
  return {element, rows, rowElements, stride, std::move(domain), {}, std::nullopt};
}

// Checks each allowed count in each null form and returns at the first failure, so one broken
// kernel does not flood the log.
void CheckPlaneKernel(const PlaneKernelCase& kernelCase) {
  SkipUnsupported(kernelCase.variant, kernelCase.level);
  if (testing::Test::IsSkipped()) return;
  const PlaneContract& contract = kernelCase.contract;
  const std::string name = kernelCase.variant + " vs " + kernelCase.reference;
  PlaneChecker checker(name, SeedOf(name));
  // Negative counts come first; the contract's reads and writes functions must accept them unless
  // countAllowed rules them out.
  std::vector<int> counts{-6, -1};
  for (int count : CountsPastBlock(contract.block)) counts.push_back(count);
  int countsChecked = 0;
  for (int count : counts) {
    if (contract.countAllowed && !contract.countAllowed(count)) continue;
    ++countsChecked;
    for (NullPlanes nulls : FormsOf(contract.nullForms)) {
      CallPlan plan;
      plan.layout = RowLayout(contract, count, nulls);
      plan.nulls = nulls;
      plan.description = "count " + std::to_string(count);
      // Wraps a kernel as an Invoke that holds the plan and the kernel by reference. Both outlive
      // RunEveryPlacement, and the reference lets each call see the parameter chosen last.
      const auto call = [count, &plan](const PlaneCall& kernel) {
        return [count, &plan, &kernel](const PlanePointers& planes) { kernel(planes, count, plan.parameter); };
      };
      if (!checker.RunEveryPlacement(plan, contract.misalignedAllowed, contract.parameter,
                                     call(kernelCase.callReference), call(kernelCase.callVariant))) {
        return;
      }
    }
  }
  printf("[  HARNESS ] %s (%s) vs %s: %d counts, %d calls, every byte of every plane as the reference\n",
         kernelCase.variant.c_str(), SimdLevelName(kernelCase.level), kernelCase.reference.c_str(), countsChecked,
         checker.Calls());
}

// Works like CheckPlaneKernel, but the contract builds the layout for each size, padding and null
// form.
void CheckPictureKernel(const PictureKernelCase& kernelCase) {
  SkipUnsupported(kernelCase.variant, kernelCase.level);
  if (testing::Test::IsSkipped()) return;
  const PictureContract& contract = kernelCase.contract;
  const std::string name = kernelCase.variant + " vs " + kernelCase.reference;
  PlaneChecker checker(name, SeedOf(name));
  for (size_t index = 0; index < contract.sizes.size(); ++index) {
    const PictureSize& size = contract.sizes[index];
    // Each size runs tight and with one padding picked by its index: sizes 0 to 4 get 1, 3, 8, 13
    // and 64, and size 5 gets 1 again. The order of the sizes thus decides which padding each one
    // meets.
    const ptrdiff_t paddings[] = {0, kPaddingChoices[index % std::size(kPaddingChoices)]};
    for (ptrdiff_t padding : paddings) {
      for (NullPlanes nulls : FormsOf(contract.nullForms)) {
        CallPlan plan;
        plan.layout = contract.layout(size, padding, nulls);
        plan.nulls = nulls;
        plan.description = "picture " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                           " into " + std::to_string(size.targetWidth) + " x " + std::to_string(size.targetHeight) +
                           ", source padding " + std::to_string(padding);
        // Hands the plan's own layout to the kernel, so the strides it uses are those the buffers
        // were sized with.
        const auto call = [&size, &plan](const PictureCall& kernel) {
          return [&size, &plan, &kernel](const PlanePointers& planes) {
            kernel(planes, size, plan.layout, plan.parameter);
          };
        };
        if (!checker.RunEveryPlacement(plan, contract.misalignedAllowed, contract.parameter,
                                       call(kernelCase.callReference), call(kernelCase.callVariant))) {
          return;
        }
      }
    }
  }
  printf("[  HARNESS ] %s (%s) vs %s: %zu sizes, %d calls, every byte of every plane as the reference\n",
         kernelCase.variant.c_str(), SimdLevelName(kernelCase.level), kernelCase.reference.c_str(),
         contract.sizes.size(), checker.Calls());
}

std::vector<PictureSize> PictureSizesPastBlock(int block) {
  std::vector<PictureSize> sizes;
  // Block 8 gives a limit of 40, and block 16 gives 72, so widths run past four whole blocks with
  // every remainder in between.
  const int limit = std::max(40, 4 * block + 8);
  for (int width = 0; width <= limit; ++width) {
    // Heights cycle from 1 to 5 with the width: width 0 gets height 1, width 7 gets 3.
    const int height = 1 + width % 5;
    sizes.push_back({width, height, width, height});
  }
  for (int width : kPictureWidths) {
    sizes.push_back({width, 2, width, 2});
    // Here the source is 2 pixels narrower and one row shorter than the target, so the real widths
    // are also tried with margins to fill.
    sizes.push_back({width - 2, 3, width, 4});
  }
  // In {6, 2, 8, 4} a 6 x 2 picture goes into 8 x 4 planes; {16, 8, 16, 4} has a lower target and
  // {12, 2, 8, 2} a narrower one. The contract's layout function must cope with the zero and
  // negative entries as well.
  const PictureSize others[] = {
      {6, 2, 8, 4},   {10, 3, 16, 6}, {16, 4, 20, 4}, {1, 1, 4, 2},  {5, 2, 9, 3},  {16, 8, 16, 4},
      {16, 5, 16, 3}, {12, 2, 8, 2},  {9, 3, 7, 3},   {40, 4, 34, 5}, {0, 0, 0, 0},  {8, 0, 8, 0},
      {0, 4, 0, 4},   {0, 4, 8, 4},   {-2, 2, 4, 2},  {8, -1, 8, 2}, {4, 2, -4, 2}, {4, 2, 4, -2},
  };
  sizes.insert(sizes.end(), std::begin(others), std::end(others));
  return sizes;
}

}  // namespace kernel_harness
