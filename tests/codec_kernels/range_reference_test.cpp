// The coder objects against the plain one-doubling-at-a-time model of RangeReference.h: the same
// bytes from the encoder, the same decisions, positions and contexts from the decoder, on long
// random streams of bin batches and byte runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "RangeReference.h"
#include "RangeStreams.h"
#include "codec/kernels/RangeCoder.h"

namespace {

// One call of a section writer: a batch of bins or a run of bytes.
struct Call {
  std::vector<uint16_t> bins;
  std::vector<uint8_t> bytes;
};

struct StreamCase {
  const char* name;
  double oneProbability;  // of a bin that is not forced
  double forcedLps;       // chance that a bin codes its context's less probable symbol
  uint32_t firstContext;
  uint32_t contextCount;
  double byteRunShare;    // of the calls
  int32_t calls;
  bool reachesClip = false;
  bool reachesHalving = false;
};

// The calls of a stream and the reference's coded bytes. Forced bins push low towards the top
// of the interval, which is where the clip at byte boundaries narrows the range.
struct CodedStream {
  std::vector<Call> calls;
  std::vector<uint8_t> coded;
  ReferenceEncoder reference;
};

CodedStream MakeStream(const StreamCase& c, uint32_t seed) {
  CodedStream stream;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> length(1, 400);
  for (int32_t i = 0; i < c.calls; ++i) {
    Call call;
    const int count = length(random);
    if (unit(random) < c.byteRunShare) {
      for (int b = 0; b < count; ++b) {
        call.bytes.push_back(static_cast<uint8_t>(random()));
        stream.reference.EncodeByte(call.bytes.back());
      }
    } else {
      for (int b = 0; b < count; ++b) {
        const uint32_t context = c.firstContext + random() % c.contextCount;
        const uint32_t bit = unit(random) < c.forcedLps ? stream.reference.LessProbable(context)
                                                        : static_cast<uint32_t>(unit(random) < c.oneProbability);
        call.bins.push_back(MakeBin(context, bit));
        stream.reference.EncodeBin(context, bit);
      }
    }
    stream.calls.push_back(std::move(call));
  }
  stream.coded = stream.reference.Flush();
  return stream;
}

// Runs the calls' decoding side on a decoder of either kind; returns every decision and byte.
template <typename DecodeBin, typename DecodeByte>
std::vector<uint32_t> DecodeCalls(const std::vector<Call>& calls, DecodeBin decodeBin, DecodeByte decodeByte) {
  std::vector<uint32_t> decoded;
  for (const Call& call : calls) {
    for (const uint16_t bin : call.bins) decoded.push_back(decodeBin(bin >> 1));
    for (size_t i = 0; i < call.bytes.size(); ++i) decoded.push_back(decodeByte());
  }
  return decoded;
}

std::vector<uint32_t> DecodeWithReference(const std::vector<Call>& calls, ReferenceDecoder& decoder) {
  return DecodeCalls(
      calls, [&](uint32_t context) { return decoder.DecodeBin(context); }, [&] { return decoder.DecodeByte(); });
}

uint32_t DecodeOneByte(CBinDecoder& decoder) {
  uint8_t byte = 0;
  BinSink sink{&byte, 0, 1};
  decoder.DecodeBytes(sink, 1);
  return uint32_t{byte};
}

std::vector<uint32_t> DecodeWithCoder(const std::vector<Call>& calls, CBinDecoder& decoder) {
  return DecodeCalls(
      calls, [&](uint32_t context) { return decoder.DecodeBin(context); }, [&] { return DecodeOneByte(decoder); });
}

uint32_t PackedSplit(uint16_t word) {
  return range_coder::ContextWordsWithSplits::Pack(range_coder::SplitOfContext(word));
}

// The bins of each call through a local decoder that keeps the splits beside the words, worked
// out afresh before the call as a block loop does (the bytes change words behind them); counts
// the contexts whose split no longer matched its word after a call.
std::vector<uint32_t> DecodeWithSplitsBeside(const std::vector<Call>& calls, CBinDecoder& decoder, int& stale) {
  std::vector<uint32_t> decoded;
  std::vector<uint32_t> splits(kRangeContextCount);
  for (const Call& call : calls) {
    std::transform(std::begin(decoder.contexts), std::end(decoder.contexts), splits.begin(), PackedSplit);
    {
      BasicLocalBinDecoder<range_coder::ContextWordsWithSplits> local(decoder, {decoder.contexts, splits.data()});
      for (const uint16_t bin : call.bins) decoded.push_back(local.DecodeBin(bin >> 1));
    }
    for (int c = 0; c < kRangeContextCount; ++c) stale += splits[size_t(c)] != PackedSplit(decoder.contexts[c]) ? 1 : 0;
    for (size_t i = 0; i < call.bytes.size(); ++i) decoded.push_back(DecodeOneByte(decoder));
  }
  return decoded;
}

class RangeCoderAgainstReference : public testing::TestWithParam<StreamCase> {};

TEST_P(RangeCoderAgainstReference, EncoderWritesTheReferencesBytes) {
  const StreamCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const CodedStream stream = MakeStream(c, seed);
    ExactHeapBlock output(static_cast<int32_t>(stream.coded.size()));
    CBinEncoder encoder;
    encoder.Init(output.data(), output.size(), 1);
    for (const Call& call : stream.calls) {
      encoder.EncodeBins(call.bins.data(), static_cast<int32_t>(call.bins.size()));
      encoder.EncodeBytes(call.bytes.data(), static_cast<int32_t>(call.bytes.size()));
    }
    encoder.Flush();
    ASSERT_EQ(encoder.position, output.size()) << "seed " << seed;
    EXPECT_EQ(output.Bytes(), stream.coded) << "seed " << seed;
    EXPECT_TRUE(std::equal(std::begin(encoder.contexts), std::end(encoder.contexts), stream.reference.contexts));
  }
}

TEST_P(RangeCoderAgainstReference, DecoderFollowsTheReferenceDecoder) {
  const StreamCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const CodedStream stream = MakeStream(c, seed);
    ReferenceDecoder reference(stream.coded);
    const std::vector<uint32_t> expected = DecodeWithReference(stream.calls, reference);
    ExactHeapBlock input(stream.coded);
    CBinDecoder decoder;
    decoder.Init(input.data(), input.size(), 1);
    EXPECT_EQ(DecodeWithCoder(stream.calls, decoder), expected) << "seed " << seed;
    EXPECT_EQ(decoder.position, reference.Position());
    EXPECT_TRUE(std::equal(std::begin(decoder.contexts), std::end(decoder.contexts), reference.contexts));
  }
}

// Damaged input decodes to meaningless decisions, but the same ones as the reference's: the
// decoder's arithmetic is the format's for any bytes, not only for well-formed streams.
TEST_P(RangeCoderAgainstReference, DecoderFollowsTheReferenceOnRandomInput) {
  const StreamCase& c = GetParam();
  const CodedStream stream = MakeStream(c, 9);
  const std::vector<uint8_t> garbage = RandomBytes(static_cast<int32_t>(stream.coded.size()), 10);
  ReferenceDecoder reference(garbage);
  const std::vector<uint32_t> expected = DecodeWithReference(stream.calls, reference);
  ExactHeapBlock input(garbage);
  CBinDecoder decoder;
  decoder.Init(input.data(), input.size(), 1);
  EXPECT_EQ(DecodeWithCoder(stream.calls, decoder), expected);
  EXPECT_EQ(decoder.position, reference.Position());
}

// The splits kept beside the words change no decision, on coded and on random bytes, and follow
// every word they stand beside.
TEST_P(RangeCoderAgainstReference, DecoderWithSplitsBesideItsWordsFollowsTheReference) {
  const StreamCase& c = GetParam();
  const CodedStream stream = MakeStream(c, 4);
  const std::vector<uint8_t> garbage = RandomBytes(static_cast<int32_t>(stream.coded.size()), 11);
  for (const std::vector<uint8_t>* bytes : {&stream.coded, &garbage}) {
    ReferenceDecoder reference(*bytes);
    const std::vector<uint32_t> expected = DecodeWithReference(stream.calls, reference);
    ExactHeapBlock input(*bytes);
    CBinDecoder decoder;
    decoder.Init(input.data(), input.size(), 1);
    int stale = 0;
    EXPECT_EQ(DecodeWithSplitsBeside(stream.calls, decoder, stale), expected);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(decoder.position, reference.Position());
    EXPECT_TRUE(std::equal(std::begin(decoder.contexts), std::end(decoder.contexts), reference.contexts));
  }
}

// The streams reach the rare steps they are meant for: the clip at a byte boundary, full counts
// halved.
TEST_P(RangeCoderAgainstReference, StreamsReachTheirRareSteps) {
  const StreamCase& c = GetParam();
  const CodedStream stream = MakeStream(c, 1);
  if (c.reachesClip) {
    EXPECT_GT(stream.reference.clipsThatNarrowed, 0);
  }
  if (c.reachesHalving) {
    EXPECT_GT(stream.reference.halvings, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RangeCoderAgainstReference,
    testing::Values(StreamCase{"Uniform", 0.5, 0.0, 0, 1024, 0.2, 300},
                    StreamCase{"Skewed", 0.05, 0.0, 0, 1024, 0.2, 300},
                    StreamCase{"MostlyOnes", 0.95, 0.0, 256, 768, 0.2, 300},
                    StreamCase{"ForcedLps", 0.5, 0.9, 0, 1024, 0.1, 300, true},
                    StreamCase{"FewContexts", 0.02, 0.0, 300, 2, 0.1, 300, false, true},
                    StreamCase{"BytesOnly", 0.5, 0.0, 0, 1, 1.0, 100}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
