/*
 * Drives both sides of the encoder's link on one thread, with ordinary vectors serving as the
 * named memory objects, so that an exchange can be checked word by word. Many tests write header
 * or post words directly and call one function on them; the writer test follows a whole exchange
 * from request and acceptance through posting and taking to the freed slot. The command object
 * holds the header, mailboxes and log, while picture and sound bytes lie in separate slots and
 * blocks that begin with a byte count.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capture/PictureLimits.h"
#include "capture/quorvel/QuorvelLink.h"
#include "capture/quorvel/QuorvelWriter.h"

namespace {

// Objects in plain memory, by name, for the writer; the test creates them.
class QuorPlainMapper : public QuorMapper {
 public:
  // Returns a view that does not own the bytes. Map nodes stay put, so creating other objects
  // leaves earlier regions valid, but creating the same name again at a larger size can move its
  // bytes and leave old regions dangling.
  quor::Region Create(const std::string& name, uint64_t size) {
    auto& bytes = objects_[name];
    bytes.assign(size, 0);
    return quor::Region{bytes.data(), size};
  }
  quor::Region Map(const char* name, uint64_t size) override {
    auto found = objects_.find(name);
    // An unknown name and an object smaller than asked both give an empty region, so a header size
    // word larger than the created object cannot lead past the vector.
    if (found == objects_.end() || found->second.size() < size) return {};
    return quor::Region{found->second.data(), size};
  }
  void Unmap(const quor::Region&) override {}

 private:
  std::map<std::string, std::vector<uint8_t>> objects_;
};

// A command object with a new header of nv slots and na blocks, and small slots and blocks.
struct QuorPlainLink {
  QuorPlainMapper mapper;
  // The regions point into vectors that mapper owns; a copied QuorPlainLink would still point at
  // the original's bytes.
  quor::Region command;
  quor::Region slots[2];
  quor::Region blocks[1];

  QuorPlainLink() {
    command = mapper.Create("/quorvel_cmd", quor::kCommandSize);
    slots[0] = mapper.Create("/quorvel_pic_0", 65536);
    slots[1] = mapper.Create("/quorvel_pic_1", 65536);
    blocks[0] = mapper.Create("/quorvel_pcm_0", 16384);
    // Two slots, one block, page id 500. The setup writes the size words too, so the smaller sizes
    // must be stored after it.
    QuorSetUpCommand(command, 2, 1, 500);
    // The slot size word is the encoder's; the writer maps what the header says, so tell it the
    // small size here.
    quor::StoreWord(command, quor::kOffSlotSize, 65536);
    quor::StoreWord(command, quor::kOffBlockSize, 16384);
  }
  // Plays the encoder's answer to a request. A test can pass another id than the writer's to look
  // like an acceptance of someone else.
  void Accept(uint32_t tag, uint32_t id) {
    quor::StoreWord(command, quor::kOffAcceptedTag, tag);
    quor::StoreWord(command, quor::kOffAcceptedId, id);
  }
};

TEST(QuorvelLink, ANewHeaderHoldsTheLayoutWordsAndAnEmptyLogChannel) {
  // The 0xEE filling gives kNewIncompatible where zeroed memory gives kNewEmpty. It also proves
  // that words expected to be 0, such as those at 64 and 16380, are really written.
  std::vector<uint8_t> bytes(quor::kCommandSize, 0xEE);
  const quor::Region command{bytes.data(), bytes.size()};
  const QuorLinkSetupResult result = QuorSetUpCommand(command, 8, 1, 1234);
  EXPECT_EQ(result.setup, QuorLinkSetup::kNewIncompatible);
  const std::vector<std::pair<uint32_t, uint32_t>> words = {
      {0, 0x03765651}, {8, 1234}, {12, 8}, {16, 70795264}, {20, 1}, {24, 770048}, {28, 184}, {32, 192},
      {36, 304}, {40, 1024}, {44, 10240}, {64, 0}, {184, 0}, {192, 0}, {1024, 10224}, {1032, 0}, {1036, 0},
      {16380, 0}};
  for (const auto& [offset, value] : words) EXPECT_EQ(quor::LoadWord(command, offset), value) << "offset " << offset;
}

TEST(QuorvelLink, ACompatibleHeaderIsReusedWithThePageIdRaisedOrTheAcceptanceCleared) {
  std::vector<uint8_t> bytes(quor::kCommandSize, 0);
  const quor::Region command{bytes.data(), bytes.size()};
  EXPECT_EQ(QuorSetUpCommand(command, 8, 1, 700).setup, QuorLinkSetup::kNewEmpty);
  quor::StoreWord(command, quor::kOffAcceptedTag, quor::kTagAvid);
  quor::StoreWord(command, quor::kOffLog + quor::kLogWriteIndex, 300);
  // With the same counts the header is kept: the page id goes from 700 to 701 and the 999 is
  // ignored, the acceptance stays, and the log's read index moves up to the write index, 300.
  QuorLinkSetupResult result = QuorSetUpCommand(command, 8, 1, 999);
  EXPECT_EQ(result.setup, QuorLinkSetup::kReusedPage);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffPageId), 701u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffAcceptedTag), quor::kTagAvid);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffLog + quor::kLogReadIndex), 300u);
  // Other counts keep the page id at 701 but clear the accepted tag; oldSlots reports the 8 that
  // the 4 replaced.
  result = QuorSetUpCommand(command, 4, 2, 999);
  EXPECT_EQ(result.setup, QuorLinkSetup::kReusedCounts);
  EXPECT_EQ(result.oldSlots, 8);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffPageId), 701u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffAcceptedTag), 0u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffSlotCount), 4u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffBlockCount), 2u);
  // A torn header of an earlier run: another offset word makes it a new header.
  quor::StoreWord(command, quor::kOffSoundOffset, 305);
  EXPECT_EQ(QuorSetUpCommand(command, 4, 2, 42).setup, QuorLinkSetup::kNewIncompatible);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffPageId), 42u);
}

TEST(QuorvelLink, TheLogDrainStaysWithinTheEncodersCapacity) {
  std::vector<uint8_t> bytes(quor::kCommandSize, 0);
  const quor::Region command{bytes.data(), bytes.size()};
  QuorSetUpCommand(command, 1, 1, 1);
  struct DrainCase {
    uint32_t read, write, capacityWord;
    uint32_t drained, readAfter;
  };
  // A read index past the write index means the data wraps: 10224 - 10200 is 24, plus 20 from the
  // start gives 44. From 0 to 10223 one call stops at 9999 and leaves the read index there.
  // 0xFFFFFFFF as a result means that only the two bounds at the end of the loop are checked.
  const DrainCase cases[] = {
      {0, 0, 10224, 0, 0},           {10, 110, 10224, 100, 110},   {10200, 20, 10224, 44, 20},
      {0, 10223, 10224, 9999, 9999}, {0xFFFFFFF0u, 0x7FFFFFFFu, 5, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const DrainCase& c : cases) {
    quor::StoreWord(command, quor::kOffLog + quor::kLogCapacityWord, c.capacityWord);
    quor::StoreWord(command, quor::kOffLog + quor::kLogReadIndex, c.read);
    quor::StoreWord(command, quor::kOffLog + quor::kLogWriteIndex, c.write);
    const uint32_t drained = QuorDrainLog(command);
    const uint32_t readAfter = quor::LoadWord(command, quor::kOffLog + quor::kLogReadIndex);
    if (c.drained != 0xFFFFFFFFu) {
      EXPECT_EQ(drained, c.drained) << c.read << " " << c.write;
      EXPECT_EQ(readAfter, c.readAfter) << c.read << " " << c.write;
    }
    // Both bounds are constants of the code, so they must hold even where the capacity word in
    // memory says 5.
    EXPECT_LE(drained, quor::kLogDrainLimit);
    EXPECT_LT(readAfter, quor::kLogCapacity);
  }
}

TEST(QuorvelLink, PicturePostsAreCheckedAgainstTheEncodersOwnCountsAndSizes) {
  struct PlanCase {
    const char* name;
    uint32_t slot, size, rate, pack;
    int fault;
    uint32_t height;
    int crop;
    VideoPack usedPack;
  };
  // Equal to 4096 * 2160 * 8 + 16384 bytes: at eight bytes a pixel 2160 lines of A46L fit, but one
  // more line needs 32768 bytes and does not.
  const uint64_t slotSize = 70795264;
  // The plan is made for 2 slots, so slot 2 is the first one refused. An unknown or planar pack is
  // not refused but planned as UYVY, which is why usedPack can differ from pack.
  const PlanCase cases[] = {
      {"good", 1, quor::SizeWord(1920, 1080), 25000, kVideoPackUYVY, kQuorPostOk, 1080, 0, kVideoPackUYVY},
      {"slot 99", 99, quor::SizeWord(1920, 1080), 25000, kVideoPackUYVY, kQuorPostBadSlot, 0, 0, 0},
      {"slot = count", 2, quor::SizeWord(1920, 1080), 25000, kVideoPackUYVY, kQuorPostBadSlot, 0, 0, 0},
      {"width 0", 0, quor::SizeWord(0, 1080), 25000, kVideoPackUYVY, kQuorPostBadSize, 0, 0, 0},
      {"height 0", 0, quor::SizeWord(1920, 0), 25000, kVideoPackUYVY, kQuorPostBadSize, 0, 0, 0},
      {"rate 0", 0, quor::SizeWord(1920, 1080), 0, kVideoPackUYVY, kQuorPostBadRate, 0, 0, 0},
      {"rate 1", 0, quor::SizeWord(1920, 1080), 1, kVideoPackUYVY, kQuorPostBadRate, 0, 0, 0},
      {"rate 240001", 0, quor::SizeWord(1920, 1080), 240001, kVideoPackUYVY, kQuorPostBadRate, 0, 0, 0},
      {"width 60000", 0, quor::SizeWord(60000, 1080), 25000, kVideoPackA46L, kQuorPostTooLarge, 0, 0, 0},
      {"4096x2160 A46L fits", 0, quor::SizeWord(4096, 2160), 60000, kVideoPackA46L, kQuorPostOk, 2160, 0,
       kVideoPackA46L},
      {"4096x2161 A46L does not", 0, quor::SizeWord(4096, 2161), 60000, kVideoPackA46L, kQuorPostTooLarge, 0, 0, 0},
      {"486 lines", 0, quor::SizeWord(720, 486), 29970, kVideoPackUYVY, kQuorPostOk, 480, 1, kVideoPackUYVY},
      {"483 lines", 0, quor::SizeWord(720, 483), 29970, kVideoPackUYVY, kQuorPostOk, 480, 1, kVideoPackUYVY},
      {"unknown pack", 0, quor::SizeWord(64, 16), 25000, 0x12345678, kQuorPostOk, 16, 0, kVideoPackUYVY},
      {"planar pack", 0, quor::SizeWord(64, 16), 25000, kVideoPackNV12, kQuorPostOk, 16, 0, kVideoPackUYVY},
  };
  for (const PlanCase& c : cases) {
    QuorVideoPost post;
    // Mailbox offsets count bytes and are divided by 4 to index words; the descriptor's own
    // offsets are already in words.
    post.words[quor::kVideoSlot / 4] = c.slot;
    post.words[quor::kVideoDescriptor / 4 + quor::kDescSize] = c.size;
    post.words[quor::kVideoDescriptor / 4 + quor::kDescRate] = c.rate;
    post.words[quor::kVideoPack / 4] = c.pack;
    QuorPicturePlan plan;
    EXPECT_EQ(QuorPlanPicture(post, 2, slotSize, &plan), c.fault) << c.name;
    if (c.fault != kQuorPostOk) continue;
    EXPECT_EQ(plan.height, c.height) << c.name;
    EXPECT_EQ(plan.crop, c.crop) << c.name;
    EXPECT_EQ(plan.pack, c.usedPack) << c.name;
    EXPECT_EQ(plan.rowBytes, VideoPackBytes(c.usedPack, plan.width)) << c.name;
  }
}

// After the slot checks, the picture is checked against what the encoder codes, after the crop of
// 486-line pictures to 480; the reason goes with the refusal.
TEST(QuorvelLink, PicturesTheEncoderCannotCodeAreRefused) {
  struct CodableCase {
    uint32_t width, height;
    int fault;  // PictureLimits.h
  };
  // The coded widths here are multiples of 16, such as 720 = 45 * 16, while 1000 leaves 8 over.
  // 4112 is one step of 16 past the widest coded width, 4096.
  const CodableCase cases[] = {
      {2, 720, kPictureTooNarrow},      {16, 2, kPictureCoded},          {4096, 2, kPictureCoded},
      {4112, 2, kPictureTooWide},       {16, 1, kPictureOddRows},        {16, 4608, kPictureCoded},
      {16, 4610, kPictureTooManySlices}, {1000, 480, kPictureWidthCut},  {720, 486, kPictureCoded},
      {720, 487, kPictureCoded},        {1920, 1080, kPictureCoded},
  };
  for (const CodableCase& c : cases) {
    QuorVideoPost post;
    post.words[quor::kVideoDescriptor / 4 + quor::kDescSize] = quor::SizeWord(c.width, c.height);
    post.words[quor::kVideoDescriptor / 4 + quor::kDescRate] = 25000;
    post.words[quor::kVideoPack / 4] = kVideoPackUYVY;
    QuorPicturePlan plan;
    // The plan must come first, because QuorCheckCodable judges the planned picture and leaves its
    // reason in the same plan.
    ASSERT_EQ(QuorPlanPicture(post, 2, quor::kSlotSize, &plan), kQuorPostOk) << c.width << "x" << c.height;
    EXPECT_EQ(QuorCheckCodable(&plan), c.fault == kPictureCoded ? kQuorPostOk : kQuorPostUncodable)
        << c.width << "x" << c.height;
    EXPECT_EQ(plan.pictureFault, c.fault) << c.width << "x" << c.height;
  }
  EXPECT_STREQ(QuorPostFaultText(kQuorPostUncodable), "picture the encoder cannot code");
}

TEST(QuorvelLink, SoundPostsAreTakenOnlyWithinTheEncodersBlocks) {
  QuorPlainLink link;
  struct SoundCase {
    const char* name;
    uint32_t block, channels, count;
    uint32_t bytes;
  };
  // Counts are in bytes: 1920 * 4 is 1920 samples in two 16-bit channels. 200000 is cut to the
  // 16384-byte block less its 4-byte count word, whereas 0 and 0xFFFFFFFF give nothing.
  const SoundCase cases[] = {
      {"good", 0, 2, 1920 * 4, 1920 * 4},
      {"block 5", 5, 2, 400, 0},
      {"block 1 of 1", 1, 2, 400, 0},
      {"channels 0", 0, 0, 400, 0},
      {"channels 17", 0, 17, 400, 0},
      {"count 0", 0, 2, 0, 0},
      {"count 0xFFFFFFFF", 0, 2, 0xFFFFFFFFu, 0},
      {"count past the take limit and the block", 0, 2, 200000, 16384 - 4},
  };
  for (const SoundCase& c : cases) {
    QuorSoundPost post;
    post.words[quor::kSoundBlock / 4] = c.block;
    post.words[quor::kSoundChannels / 4] = c.channels;
    quor::StoreWord(link.blocks[0], 0, c.count);
    const QuorSoundSpan span = QuorCheckSoundPost(post, link.blocks, 1);
    EXPECT_EQ(span.bytes, c.bytes) << c.name;
    quor::StoreWord(link.command, quor::kOffSound, 1);
    // Finishing clears the ready word even for a refused post, or one bad post would leave it set.
    // The block's count is cleared only if the post names an existing block; for block 5, block 0
    // keeps its 400.
    QuorFinishSoundPost(link.command, post, link.blocks, 1);
    EXPECT_EQ(quor::LoadWord(link.command, quor::kOffSound), 0u) << c.name;
    EXPECT_EQ(quor::LoadWord(link.blocks[0], 0), c.block == 0 ? 0u : c.count) << c.name;
  }
}

TEST(QuorvelLink, TheWritersPostIsTakenWholeAndAFullMailboxRefusesTheNext) {
  QuorPlainLink link;
  QuorWriter writer(&link.mapper, "/", quor::kTagAvid, 0x51);
  // The first Poll only leaves the request in the command object. No encoder runs here, so Accept
  // has to come before the next Poll.
  EXPECT_EQ(writer.Poll(), QuorWriter::kAsking);
  EXPECT_EQ(quor::LoadWord(link.command, quor::kOffConnectTag), quor::kTagAvid);
  EXPECT_EQ(quor::LoadWord(link.command, quor::kOffConnectId), 0x51u);
  link.Accept(quor::kTagAvid, 0x51);
  ASSERT_EQ(writer.Poll(), QuorWriter::kConnected);
  EXPECT_EQ(writer.SlotCount(), 2);
  QuorStreamDescriptor descriptor;
  descriptor.width = 32;
  descriptor.height = 4;
  descriptor.rate = 29970;
  std::vector<uint8_t> picture(64 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i);
  // The time needs more than 32 bits and the timecode has its top bit set, so a lost high word or
  // a sign change would show below.
  ASSERT_TRUE(writer.PostPicture(quor::kCommandNewFrame, descriptor, kVideoPackUYVY, picture.data(), picture.size(),
                                 0x100000005ull, 0x80000001u));
  // One slot is still unused, so it is the untaken post in the mailbox that refuses this picture,
  // and a command without a picture as well.
  EXPECT_FALSE(writer.PostPicture(quor::kCommandNewFrame, descriptor, kVideoPackUYVY, picture.data(), picture.size(), 1));
  EXPECT_FALSE(writer.PostCommand(quor::kCommandDrop, descriptor, 1));
  QuorVideoPost post;
  // Taking empties the mailbox but does not free the slot, whose first word still holds the byte
  // count, 256, with the picture from byte 4 on.
  ASSERT_TRUE(QuorTakeVideoPost(link.command, &post));
  EXPECT_FALSE(QuorTakeVideoPost(link.command, &post));
  EXPECT_EQ(post.tag(), quor::kTagAvid);
  EXPECT_EQ(post.id(), 0x51u);
  EXPECT_EQ(post.command(), quor::kCommandNewFrame);
  EXPECT_EQ(post.pack(), kVideoPackUYVY);
  EXPECT_EQ(post.timeMs(), 0x100000005ull);
  EXPECT_EQ(post.Descriptor(quor::kDescSize), quor::SizeWord(32, 4));
  EXPECT_EQ(post.Descriptor(quor::kDescRate), 29970u);
  EXPECT_EQ(post.Word(quor::kVideoTimecode), 0x80000001u);
  EXPECT_EQ(post.Word(quor::kVideoRowBytes), 64u);
  ASSERT_LT(post.slot(), 2u);
  EXPECT_EQ(quor::LoadWord(link.slots[post.slot()], 0), picture.size());
  EXPECT_EQ(std::vector<uint8_t>(link.slots[post.slot()].base + 4, link.slots[post.slot()].base + 4 + picture.size()),
            picture);
  // The other slot is used while the first still belongs to the encoder.
  ASSERT_TRUE(writer.PostPicture(quor::kCommandNewFrame, descriptor, kVideoPackUYVY, picture.data(), picture.size(), 2));
  QuorVideoPost second;
  ASSERT_TRUE(QuorTakeVideoPost(link.command, &second));
  EXPECT_NE(second.slot(), post.slot());
  QuorFreeSlot(link.slots, 2, post.slot());
  // A slot number outside the two slots must be ignored, since it comes from the writer's post.
  QuorFreeSlot(link.slots, 2, 99);
  EXPECT_EQ(quor::LoadWord(link.slots[post.slot()], 0), 0u);
  // A rebuilt link (new page id) makes the writer map again; a foreign acceptance makes it ask.
  quor::StoreWord(link.command, quor::kOffPageId, 501);
  EXPECT_EQ(writer.Poll(), QuorWriter::kConnected);
  EXPECT_EQ(writer.PageId(), 501u);
  link.Accept(quor::kTagAvid, 0x99);
  EXPECT_EQ(writer.Poll(), QuorWriter::kAsking);
  quor::StoreWord(link.command, quor::kOffMagic, 0);
  EXPECT_EQ(writer.Poll(), QuorWriter::kOffline);
}

TEST(QuorvelLink, RequirementsAndStateWordsArePublishedAtTheirPlaces) {
  QuorPlainLink link;
  VideoFrameFormat format;
  format.width = 1920;
  format.height = 1080;
  format.rate = 29970;
  format.interlaced = 1;
  format.model = 1;
  format.sampling = 2;
  format.bits = 10;
  format.range = 1;
  QuorPublishRequired(link.command, format);
  // Width and height share one word as width * 10000 + height, so 1920 and 1080 give 19201080.
  const uint32_t expected[12] = {19201080, 29970, 1, 1, 2, 10, 0, 1, 0xFFFFFFFFu, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(quor::LoadWord(link.command, 72 + 4 * i), expected[i]) << "word " << i;
  // The leftover 7 shows that publishing the state resets this word. Only the low 32 bits of the
  // time are kept, so 0x1234567890 is read back as 0x34567890.
  quor::StoreWord(link.command, 164, 7);
  QuorPublishState(link.command, 1, 1, 0x1234567890ull);
  EXPECT_EQ(quor::LoadWord64(link.command, 136), 0x34567890ull);
  EXPECT_EQ(quor::LoadWord(link.command, 144), 1u);
  EXPECT_EQ(quor::LoadWord(link.command, 148), 1u);
  EXPECT_EQ(quor::LoadWord(link.command, 152), 1u);
  EXPECT_EQ(quor::LoadWord(link.command, 156), 1u);
  EXPECT_EQ(quor::LoadWord(link.command, 164), 0u);
}

TEST(QuorvelLink, ObjectSizesRoundToTheLargerOfTheBlockSizeAnd16384) {
  EXPECT_EQ(quor::RoundedObjectSize(70795264, 4096), 70795264u);
  EXPECT_EQ(quor::RoundedObjectSize(770048, 4096), 770048u);
  EXPECT_EQ(quor::RoundedObjectSize(16384, 0), 16384u);
  EXPECT_EQ(quor::RoundedObjectSize(16385, 4096), 32768u);
  // 770048 is 47 * 16384 and stays as it is above, but it is only 11.75 units of 65536 and goes up
  // to 12.
  EXPECT_EQ(quor::RoundedObjectSize(770048, 65536), 786432u);
  EXPECT_EQ(quor::RoundedObjectSize(100, 3000), 16384u);
}

}  // namespace
