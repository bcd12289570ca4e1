/*
 * Runs a kernel variant and its reference on the same drawn inputs and requires equal return
 * values, untouched inputs and matching output bytes. CheckBlockKernel walks the strides, counts,
 * alignments and input mixes of a contract and hands each block to a BlockChecker. The checker
 * draws the values once and then makes two rounds over them, with plain and with inverted poison
 * in the outputs, so that bytes nobody wrote can be told from bytes written alike. In each round
 * the two calls get separate memory with equal readable elements and different garbage elsewhere.
 * The first failure ends the whole case.
 */
#include "common/BlockKernelHarness.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace kernel_harness {

namespace {

// Operands are misaligned within this many bytes of a 64-byte boundary.
constexpr size_t kMisalignmentSpan = 32;
// Inputs of at most this many elements are printed with a failure.
constexpr size_t kPrintableInput = 256;

// Where an operand's elements lie in its memory, in elements.
struct Layout {
  ptrdiff_t pitch = 0;  // from one row to the next
  int rows = 0;
  int width = 0;
  // The last row stops at its width instead of a full pitch, so the buffer ends where the kernel's
  // data ends. Four rows of 8 at pitch 16 span 3 * 16 + 8 = 56 elements.
  ptrdiff_t Span() const { return rows <= 0 || width <= 0 ? 0 : (rows - 1) * pitch + width; }
  ptrdiff_t Offset(int row, int column) const { return row * pitch + column; }
};

// An operand without a stride is packed, with its width as pitch. A negative count gives a width
// of 0, hence an empty layout.
Layout LayoutOf(const BlockOperand& operand, int stride, int count) {
  const int width = operand.width == kCountWide ? std::max(count, 0) : operand.width;
  return {operand.strided ? stride : width, operand.rows, width};
}

// Without a predicate the operand is touched everywhere.
bool Touches(const BlockOperand& operand, int row, int column) {
  return !operand.touches || operand.touches(row, column);
}

// The generator works on unsigned values from 0, so the domain is shifted there and back. For
// -255..255 the shifted maximum is 510, an edge of 0 becomes 255, and a draw of 510 comes back as
// 255. The 64-bit steps keep wide domains from overflowing.
int32_t NextValue(InputGenerator& generator, const ValueDomain& domain, InputMix mix) {
  InputDomain shifted{0, uint32_t(int64_t(domain.max) - domain.min), {}};
  for (int32_t edge : domain.edges) {
    // An edge outside the domain is pulled to its nearest end, since a negative offset would wrap
    // to a huge unsigned value.
    shifted.edges.push_back(uint32_t(int64_t(std::clamp(edge, domain.min, domain.max)) - domain.min));
  }
  return int32_t(int64_t(domain.min) + generator.Next(shifted, mix));
}

// Writes the low bytes first, so -2 in two bytes is FE FF. The element size must be at most 4, the
// width of the value.
void StoreElement(uint8_t* data, ptrdiff_t index, size_t element, int32_t value) {
  for (size_t byte = 0; byte < element; ++byte)
    data[index * ptrdiff_t(element) + ptrdiff_t(byte)] = uint8_t(value >> (8 * byte));
}

// One block of one combination. The block number also feeds the seeds and the misalignment, so
// blocks of the same trial differ in both.
struct Trial {
  int stride = 0;
  int count = 0;
  bool misaligned = false;
  InputMix mix = InputMix::Random;
  bool inPlace = false;
  int block = 0;
};

// One block's memory for one of the two calls: a buffer per input, an area per output.
struct CallMemory {
  std::vector<std::unique_ptr<ExactBuffer>> inputs;  // null for outputs and inputs placed in an output
  std::vector<std::unique_ptr<GuardedArea>> outputs;
  // The operand addresses point into the buffers above, so they are valid as long as this object
  // lives.
  BlockArgs args;
};

// Holds references to the case and its contract, so the case must outlive the checker. The drawn
// values stay in members because both rounds and the failure report need them.
class BlockChecker {
 public:
  // The seed comes from the two names, so a pair of kernels gets the same inputs on each run with
  // the same library. The generator is built from seed_, which works because seed_ is declared
  // before it.
  explicit BlockChecker(const BlockKernelCase& kernelCase)
      : case_(kernelCase),
        contract_(kernelCase.contract),
        seed_(uint32_t(std::hash<std::string>{}(kernelCase.variant + kernelCase.reference))),
        inputs_(seed_) {}

  // The outputs each input is placed in for an in-place trial at this stride and count; empty
  // when no pair of the contract has the same layout there.
  std::vector<std::optional<size_t>> InPlaceOutputs(int stride, int count) const;
  // Draws one block of inputs and checks both poison rounds; false once a failure is reported.
  bool Run(const Trial& trial);
  int Calls() const { return calls_; }

 private:
  // A read-write operand counts as an output and gets a guarded area rather than an input buffer.
  bool IsOutput(size_t index) const { return contract_.operands[index].access != Access::Read; }
  size_t Misalignment(const Trial& trial, size_t index) const;
  std::string Context(const Trial& trial, bool inverted) const;
  void DrawInputs(const Trial& trial);
  CallMemory Prepare(const Trial& trial, bool inverted, uint32_t garbageSeed,
                     const std::vector<std::optional<size_t>>& placedIn,
                     std::vector<std::unique_ptr<GuardedArea>>* before);
  // referenceWrites carries what the reference wrote in the plain round over to the inverted one.
  bool CheckRound(const Trial& trial, bool inverted, std::vector<std::vector<uint8_t>>& referenceWrites);
  void ReportInputs(const std::string& context) const;

  const BlockKernelCase& case_;
  const BlockContract& contract_;
  uint32_t seed_;
  InputGenerator inputs_;
  int calls_ = 0;
  // The block being checked: element values of every operand that is read, and the scalar.
  std::vector<std::vector<int32_t>> values_;
  int32_t value_ = 0;
  std::vector<Layout> layouts_;
};

// Decides per stride and count, because a pair may match at one stride and not at another. If a
// contract lists an input twice, the later matching pair wins.
std::vector<std::optional<size_t>> BlockChecker::InPlaceOutputs(int stride, int count) const {
  std::vector<std::optional<size_t>> placedIn(contract_.operands.size());
  bool any = false;
  for (const InPlace& pair : contract_.inPlace) {
    const BlockOperand& output = contract_.operands[pair.output];
    const BlockOperand& input = contract_.operands[pair.input];
    const Layout outputLayout = LayoutOf(output, stride, count);
    const Layout inputLayout = LayoutOf(input, stride, count);
    // Sharing one address makes sense when both operands put element r,c at the same byte and
    // start at the same origin.
    if (output.element != input.element || outputLayout.pitch != inputLayout.pitch ||
        outputLayout.rows != inputLayout.rows || outputLayout.width != inputLayout.width ||
        output.originRow != input.originRow || output.originColumn != input.originColumn) {
      continue;
    }
    placedIn[pair.input] = pair.output;
    any = true;
  }
  // An empty result tells the caller to leave out the in-place trial, which would otherwise repeat
  // the ordinary one.
  return any ? placedIn : std::vector<std::optional<size_t>>{};
}

// Offsets are whole elements, so an element keeps its natural alignment. With 2-byte elements
// there are 16 positions: an operand that wants them all gets block 3 at 6 bytes, while others are
// spread by block and index, so block 0 puts operand 0 at 2 bytes and operand 1 at 12.
size_t BlockChecker::Misalignment(const Trial& trial, size_t index) const {
  if (!trial.misaligned) return 0;
  const size_t element = contract_.operands[index].element;
  const size_t positions = kMisalignmentSpan / element;
  if (contract_.operands[index].everyColumnOffset) return element * (size_t(trial.block) % positions);
  return element * ((size_t(trial.block) * 7 + index * 5 + 1) % positions);
}

// Blocks per misaligned trial: enough for every column offset of the operands that ask for it.
int BlocksPerTrial(const BlockContract& contract, bool misaligned) {
  // One-byte elements need 32 blocks to go through their offsets. Aligned trials keep the
  // contract's own number.
  int blocks = contract.blocksPerTrial;
  for (const BlockOperand& operand : contract.operands) {
    if (misaligned && operand.everyColumnOffset) blocks = std::max(blocks, int(kMisalignmentSpan / operand.element));
  }
  return blocks;
}

// The text starts each failure message and names all that is needed to find the block again. A
// result longer than the buffer is cut, not overrun.
std::string BlockChecker::Context(const Trial& trial, bool inverted) const {
  char text[320];
  snprintf(text, sizeof(text),
           "%s vs %s: stride %d, count %d, %s, %s inputs%s, block %d, value %" PRId32 ", poison %s, seed %" PRIu32,
           case_.variant.c_str(), case_.reference.c_str(), trial.stride, trial.count,
           trial.misaligned ? "misaligned" : "aligned", InputMixName(trial.mix), trial.inPlace ? ", in place" : "",
           trial.block, value_, inverted ? "inverted" : "plain", seed_);
  return text;
}

// Called once per block, before both rounds, so a difference between rounds cannot come from the
// inputs.
void BlockChecker::DrawInputs(const Trial& trial) {
  values_.assign(contract_.operands.size(), {});
  layouts_.clear();
  for (size_t i = 0; i < contract_.operands.size(); ++i) {
    const BlockOperand& operand = contract_.operands[i];
    const Layout layout = LayoutOf(operand, trial.stride, trial.count);
    layouts_.push_back(layout);
    // A purely written operand has no values; its entry stays empty, which ReportInputs relies on
    // to skip it.
    if (operand.access == Access::Write) continue;
    std::vector<int32_t>& values = values_[i];
    values.resize(size_t(std::max(layout.rows, 0)) * size_t(std::max(layout.width, 0)));
    if (operand.draw) {
      // A contract's own draw gets a seed made from block and operand, so it does not disturb the
      // shared generator.
      operand.draw(values, trial.mix, seed_ + uint32_t(trial.block) * 131 + uint32_t(i));
    } else {
      for (int32_t& value : values) value = NextValue(inputs_, operand.domain, trial.mix);
    }
  }
  value_ = contract_.value ? NextValue(inputs_, *contract_.value, trial.mix) : 0;
}

// Called twice per round, for the reference and then for the variant. The first call creates the
// poisoned areas in before and the second copies them, so both kernels start from identical output
// bytes.
CallMemory BlockChecker::Prepare(const Trial& trial, bool inverted, uint32_t garbageSeed,
                                 const std::vector<std::optional<size_t>>& placedIn,
                                 std::vector<std::unique_ptr<GuardedArea>>* before) {
  const size_t operands = contract_.operands.size();
  CallMemory memory;
  memory.inputs.resize(operands);
  memory.outputs.resize(operands);
  memory.args = {std::vector<void*>(operands), trial.stride, trial.count, value_};
  HarnessRandom garbage(garbageSeed);

  for (size_t i = 0; i < operands; ++i) {
    const BlockOperand& operand = contract_.operands[i];
    const Layout& layout = layouts_[i];
    const size_t bytes = size_t(layout.Span()) * operand.element;
    uint8_t* data = nullptr;
    if (IsOutput(i)) {
      // Every output starts from the same poisoned area for both calls.
      if (!(*before)[i]) {
        auto area = std::make_unique<GuardedArea>(bytes, Misalignment(trial, i));
        // The seed ignores which round it is, so the two rounds differ in nothing but the
        // inversion.
        area->Poison(seed_ + uint32_t(trial.block) + uint32_t(i), inverted);
        (*before)[i] = std::move(area);
      }
      memory.outputs[i] = std::make_unique<GuardedArea>(bytes, Misalignment(trial, i));
      memory.outputs[i]->CopyFrom(*(*before)[i]);
      data = memory.outputs[i]->Data();
    } else if (!(trial.inPlace && i < placedIn.size() && placedIn[i])) {
      memory.inputs[i] = std::make_unique<ExactBuffer>(bytes, Misalignment(trial, i));
      data = memory.inputs[i]->Data();
      // Elements the kernel must not read hold garbage of this call's own.
      for (size_t byte = 0; byte < bytes; ++byte) data[byte] = uint8_t(garbage());
    }
    if (data) {
      // The kernel receives the address of its origin element, not of the buffer's start. With
      // origin 1,1 and a stride of 64 that is 65 elements in.
      const ptrdiff_t origin = layout.Offset(operand.originRow, operand.originColumn);
      memory.args.operands[i] = data + origin * ptrdiff_t(operand.element);
    }
  }
  // Inputs placed in an output share its address.
  for (size_t i = 0; trial.inPlace && i < placedIn.size(); ++i) {
    if (placedIn[i]) memory.args.operands[i] = memory.args.operands[*placedIn[i]];
  }
  return memory;
}

// Writes the drawn input elements where the kernel reads them: into input buffers, into read-write
// outputs, and into the outputs that in-place inputs share.
void StoreInputs(const std::vector<BlockOperand>& operands, const std::vector<Layout>& layouts,
                 const std::vector<std::vector<int32_t>>& values, const std::vector<std::optional<size_t>>& placedIn,
                 bool inPlace, uint8_t* const* bases) {
  // Runs after Prepare, so that the stored values overwrite poison and garbage at the elements
  // that matter.
  for (size_t i = 0; i < operands.size(); ++i) {
    const BlockOperand& operand = operands[i];
    if (operand.access == Access::Write) continue;
    const bool placed = inPlace && i < placedIn.size() && placedIn[i];
    uint8_t* data = placed ? bases[*placedIn[i]] : bases[i];
    const Layout& layout = layouts[i];
    for (int r = 0; r < layout.rows; ++r) {
      for (int c = 0; c < layout.width; ++c) {
        // Untouched elements of a read operand keep their garbage. Read-write operands get a value
        // at every element, even outside their footprint.
        if (operand.access == Access::Read && !Touches(operand, r, c)) continue;
        StoreElement(data, layout.Offset(r, c), operand.element,
                     values[i][size_t(r) * size_t(layout.width) + size_t(c)]);
      }
    }
  }
}

// Neighbouring elements are joined into one range. Two rows of 8 bytes at pitch 16 give 0..8 and
// 16..24, while at pitch 8 they become a single range 0..16.
std::vector<ByteRange> FootprintOf(const BlockOperand& operand, const Layout& layout) {
  std::vector<ByteRange> footprint;
  const ptrdiff_t element = ptrdiff_t(operand.element);
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.width; ++c) {
      if (!Touches(operand, r, c)) continue;
      const ptrdiff_t begin = layout.Offset(r, c) * element;
      if (!footprint.empty() && footprint.back().end == begin) {
        footprint.back().end += element;
      } else {
        footprint.push_back({begin, begin + element});
      }
    }
  }
  return footprint;
}

void BlockChecker::ReportInputs(const std::string& context) const {
  for (size_t i = 0; i < contract_.operands.size(); ++i) {
    // The check for an empty list also keeps the row-break calculation below from dividing by a
    // width of 0.
    if (values_[i].empty() || values_[i].size() > kPrintableInput) continue;
    std::ostringstream text;
    for (size_t k = 0; k < values_[i].size(); ++k) {
      text << (k % size_t(layouts_[i].width) == 0 ? "\n  " : " ") << values_[i][k];
    }
    ADD_FAILURE() << context << ": input " << contract_.operands[i].name << " was" << text.str();
  }
}

// The order matters: inputs are stored, the outputs are recorded as the kernels will find them,
// both kernels run, and then return values, inputs and outputs are compared.
bool BlockChecker::CheckRound(const Trial& trial, bool inverted, std::vector<std::vector<uint8_t>>& referenceWrites) {
  const std::string context = Context(trial, inverted);
  const std::vector<std::optional<size_t>> placedIn =
      trial.inPlace ? InPlaceOutputs(trial.stride, trial.count) : std::vector<std::optional<size_t>>{};
  std::vector<std::unique_ptr<GuardedArea>> before(contract_.operands.size());
  // The two calls see the same read elements and different garbage everywhere else.
  CallMemory reference = Prepare(trial, inverted, seed_ * 3 + uint32_t(trial.block), placedIn, &before);
  // A variant that reads an element outside its contract sees other garbage than the reference
  // does, and so tends to give a different result.
  CallMemory variant = Prepare(trial, inverted, seed_ * 5 + uint32_t(trial.block) + 1, placedIn, &before);
  for (CallMemory* memory : {&reference, &variant}) {
    std::vector<uint8_t*> bases(contract_.operands.size(), nullptr);
    for (size_t i = 0; i < bases.size(); ++i) {
      // An input placed in an output has no buffer here and stays null; StoreInputs writes it
      // through the output's address instead.
      bases[i] = memory->outputs[i]  ? memory->outputs[i]->Data()
                 : memory->inputs[i] ? memory->inputs[i]->Data()
                                     : nullptr;
    }
    StoreInputs(contract_.operands, layouts_, values_, placedIn, trial.inPlace, bases.data());
  }
  // `before` holds the outputs as both calls receive them.
  for (size_t i = 0; i < before.size(); ++i) {
    // Taken again after the inputs are stored, because read-write and in-place outputs no longer
    // hold plain poison. Either call's memory would do, as both are still equal.
    if (before[i]) before[i]->CopyFrom(*reference.outputs[i]);
  }
  std::vector<std::vector<uint8_t>> inputsBefore(contract_.operands.size());
  for (size_t i = 0; i < inputsBefore.size(); ++i) {
    // Skips outputs and in-place inputs, which the variant may write.
    if (!variant.inputs[i]) continue;
    const uint8_t* data = variant.inputs[i]->Data();
    inputsBefore[i].assign(data, data + variant.inputs[i]->Size());
  }

  const int64_t expected = case_.callReference(reference.args);
  const int64_t got = case_.callVariant(variant.args);
  calls_ += 2;
  // The return value is compared first, with the drawn inputs printed alongside when it differs.
  if (got != expected) {
    ADD_FAILURE() << context << ": the variant returned " << got << ", the reference " << expected;
    ReportInputs(context);
    return false;
  }
  for (size_t i = 0; i < inputsBefore.size(); ++i) {
    if (!inputsBefore[i].empty() &&
        memcmp(variant.inputs[i]->Data(), inputsBefore[i].data(), inputsBefore[i].size()) != 0) {
      ADD_FAILURE() << context << ": the variant wrote its input " << contract_.operands[i].name;
      return false;
    }
  }
  for (size_t i = 0; i < contract_.operands.size(); ++i) {
    if (!IsOutput(i)) continue;
    const BlockOperand& operand = contract_.operands[i];
    const std::vector<ByteRange> footprint = FootprintOf(operand, layouts_[i]);
    // The recorded state is passed along with both results, so each byte can be judged by its
    // value before the calls and by the footprint.
    if (!CheckOutputBytes(context + ", output " + operand.name, *before[i], *reference.outputs[i], *variant.outputs[i],
                          footprint, operand.element)) {
      ReportInputs(context);
      return false;
    }
    // The reference must write its whole footprint: under the complementary poison its bytes
    // there come out the same.
    std::vector<uint8_t> written;
    for (const ByteRange& range : footprint) {
      written.insert(written.end(), reference.outputs[i]->Data() + range.begin,
                     reference.outputs[i]->Data() + range.end);
    }
    // A byte the reference did not write would still hold poison, and that differs between rounds:
    // 3C in one would be C3 in the other.
    if (inverted && written != referenceWrites[i]) {
      ADD_FAILURE() << context << ", output " << operand.name
                    << ": the reference leaves part of its footprint unwritten; the contract or the model is wrong";
      return false;
    }
    // Kept from the plain round for the comparison above in the inverted one.
    referenceWrites[i] = std::move(written);
  }
  return true;
}

// The plain round must come first, since it fills referenceWrites. The inverted round is skipped
// if it fails.
bool BlockChecker::Run(const Trial& trial) {
  DrawInputs(trial);
  std::vector<std::vector<uint8_t>> referenceWrites(contract_.operands.size());
  return CheckRound(trial, false, referenceWrites) && CheckRound(trial, true, referenceWrites);
}

}  // namespace

void CheckBlockKernel(const BlockKernelCase& kernelCase) {
  if (!ProcessorSupports(kernelCase.level)) {
    // The skip returns from this function, so a kernel the processor cannot run is never called.
    GTEST_SKIP() << kernelCase.variant << ": the processor lacks " << SimdLevelName(kernelCase.level);
  }
  const BlockContract& contract = kernelCase.contract;
  BlockChecker checker(kernelCase);
  int trials = 0;
  int inPlaceTrials = 0;
  for (int stride : contract.strides) {
    for (int count : contract.counts) {
      // In-place trials come on top of the ordinary ones, and only where some pair of operands
      // matches at this stride and count.
      const bool inPlace = !checker.InPlaceOutputs(stride, count).empty();
      for (bool misaligned : {false, true}) {
        // Kernels that require aligned operands would fault or be misused here, so the contract
        // can rule this out.
        if (misaligned && !contract.misalignedAllowed) continue;
        for (InputMix mix : {InputMix::Random, InputMix::Extremes}) {
          for (bool placed : {false, true}) {
            if (placed && !inPlace) continue;
            ++trials;
            inPlaceTrials += placed ? 1 : 0;
            for (int block = 0; block < BlocksPerTrial(contract, misaligned); ++block) {
              // Stops at the first failing block, as the same fault would likely repeat in the
              // following trials. The summary below is then not printed.
              if (!checker.Run({stride, count, misaligned, mix, placed, block})) return;
            }
          }
        }
      }
    }
  }
  printf("[  HARNESS ] %s (%s) vs %s: %d trials (%d in place), %d calls, every byte as the reference\n",
         kernelCase.variant.c_str(), SimdLevelName(kernelCase.level), kernelCase.reference.c_str(), trials,
         inPlaceTrials, checker.Calls());
}

// Describes a source that half-sample filters read with one extra row above and one extra column
// to the left. A 16x16 block is stored as 17x17 and the kernel's pointer is at 1,1, so its reads
// at row or column -1 stay inside the buffer. Each column offset is tried because a reference
// block can start at any sample.
BlockOperand HalfPelReference(std::string name, size_t element, int rows, int width, ValueDomain domain) {
  BlockOperand operand;
  operand.name = std::move(name);
  operand.access = Access::Read;
  operand.element = element;
  operand.rows = rows + 1;
  operand.width = width + 1;
  operand.strided = true;
  operand.originRow = 1;
  operand.originColumn = 1;
  operand.domain = std::move(domain);
  operand.everyColumnOffset = true;
  return operand;
}

// Names both kernels, so a variant checked against two references still gets distinct test names.
std::string BlockKernelCaseName(const testing::TestParamInfo<BlockKernelCase>& info) {
  return info.param.variant + "_vs_" + info.param.reference;
}

// The test library finds this by argument type and uses it in place of a dump of the object's
// bytes.
void PrintTo(const BlockKernelCase& kernelCase, std::ostream* stream) {
  *stream << kernelCase.variant << " (" << SimdLevelName(kernelCase.level) << ") vs " << kernelCase.reference;
}

}  // namespace kernel_harness
