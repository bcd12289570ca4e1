// Sealed streams end to end: a pass phrase set over the control socket keys the encoder, which
// streams the clip with its sound in each encryption mode; the receiver beside it, given the same
// phrase in a file, opens every packet and decodes every frame as it does a plain stream, and
// given another phrase decodes nothing and counts what did not open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EncoderProcess.h"
#include "ReceivedStream.h"
#include "ReceiverOutput.h"
#include "WireListener.h"
#include "common/ChildProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"
#include "framework/system/SystemStrings.h"
#include "transport/crypto/KeyDerivation.h"

namespace {

constexpr const char* kStreamPhrase = "Orchard-lantern 42 sealed";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// The masked keys that "set::EncryptionKey::<phrase>" over the control socket leaves in the
// settings of a unit without a capture device, as attributes for another unit's settings file
// (the mask is this machine's). Empty when that failed; *error then says why.
std::string StoredKeysOfPhrase(const std::string& phrase, std::string* error) {
  const int port = FreeTcpPort();
  EncoderProcess unit("PHPENCODER=\"" + std::to_string(port) + "\"");
  unit.ShareTestNetwork();
  if (!unit.Start({"-ttl", "0"})) {
    *error = "skip: " + unit.Refusal();
    return "";
  }
  if (!unit.WaitForOutput("socket prepared on port " + std::to_string(port))) {
    *error = "no control socket:\n" + unit.Output();
    return "";
  }
  const std::string answer = ControlResult(port, "set::EncryptionKey::" + phrase);
  unit.Signal(SIGTERM);
  if (answer != "DONE" || !unit.WaitForExit()) {
    *error = "the key was not taken: " + answer;
    return "";
  }
  const std::string settings = unit.Settings();
  std::string keys;
  for (const char* name : {"DecryptionKey1", "DecryptionKey2"}) {
    std::smatch m;
    if (!std::regex_search(settings, m, std::regex(std::string(name) + "=\"([0-9a-f]+)\""))) {
      *error = std::string("no ") + name + " stored";
      return "";
    }
    keys += std::string(" ") + name + "=\"" + m[1].str() + "\"";
  }
  return keys;
}

// The control socket shows the key's origin: a fresh unit seals with the default phrase's keys
// (status 4); once a phrase is set and the chain rebuilt, no warning is left. The state is the
// mode. The settings load with the chain, which is built around the file source.
TEST(EncoderSealedControl, TheWarningClearsOnceAPhraseIsSetAndTheStateIsTheMode) {
  const int port = FreeTcpPort();
  EncoderProcess unit(std::string(kFileSourceSettings) + " PHPENCODER=\"" + std::to_string(port) +
                      "\" EncryptionMode=\"3\"");
  unit.ShareTestNetwork();
  ASSERT_TRUE(WriteFileSourceClip(unit));
  START_ENCODER_OR_SKIP(unit, {"-ttl", "0"});
  ASSERT_TRUE(unit.WaitForOutput("socket prepared on port " + std::to_string(port))) << unit.Output();
  EXPECT_TRUE(
      unit.WaitUntil([&] { return ControlResult(port, "get::EncryptionWarn") == "4"; }, std::chrono::seconds(30)))
      << ControlResult(port, "get::EncryptionWarn");
  EXPECT_EQ(ControlResult(port, "get::EncryptionState"), "3");
  EXPECT_EQ(ControlResult(port, "set::EncryptionKey::" + std::string(kStreamPhrase)), "DONE");
  EXPECT_TRUE(
      unit.WaitUntil([&] { return ControlResult(port, "get::EncryptionWarn") == "0"; }, std::chrono::seconds(30)))
      << ControlResult(port, "get::EncryptionWarn") << unit.Log();
  EXPECT_EQ(ControlResult(port, "get::EncryptionState"), "3");
  unit.Signal(SIGTERM);
  EXPECT_TRUE(unit.WaitForExit());
}

struct SealedCase {
  const char* name;
  int mode;
  bool rightPhrase;  // the receiver's phrase is the encoder's
};

class EncoderSealedStream : public ::testing::TestWithParam<SealedCase> {
 protected:
  static void SetUpTestSuite() { keys_ = new std::string(StoredKeysOfPhrase(kStreamPhrase, &keyError_)); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static std::string* keys_;
  static std::string keyError_;
};

std::string* EncoderSealedStream::keys_ = nullptr;
std::string EncoderSealedStream::keyError_;

TEST_P(EncoderSealedStream, TheReceiverWithThePhraseDecodesEveryFrameAndWithAnotherNone) {
  const SealedCase& c = GetParam();
  if (keyError_.rfind("skip: ", 0) == 0) GTEST_SKIP() << keyError_;
  ASSERT_FALSE(keys_->empty()) << keyError_;
  EncoderProcess encoder(std::string(kFileSourceSettings) + " Multiplex=\"2\" BufferSuze=\"1.0\" EncryptionMode=\"" +
                         std::to_string(c.mode) + "\"" + *keys_);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  const std::string phraseFile = encoder.Dir().File("phrase.txt");
  WriteWholeFile(phraseFile, std::string(c.rightPhrase ? kStreamPhrase : "Orchard-lantern 42 sealed.") + "\n");
  const std::string sound = encoder.Dir().File("sound");
  const std::string frames = encoder.Dir().File("frames.txt");
  std::vector<std::string> receiver = {ReceiverProgram(), "--clip",  "320", "240",   "1", "--passphrase-file",
                                       phraseFile,        "--audio", sound, "--frames", frames};
  // The receiver is not told the mode: it must learn it from the metadata packet that opens the
  // stream (until then it would take mode 1, which opens no other mode's packets).
  encoder.SetCompanion(receiver, "received.txt");
  // With the phrase, a second of stream: the run ends once it is decoded (a loaded machine only
  // lengthens the wait). Without, the receiver decodes nothing and the pass limit ends the run.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", c.rightPhrase ? kHangGuardPasses : "50"});
  if (c.rightPhrase) EndOnceReceived(encoder, frames, 25, kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::string log = encoder.Log();
  // The phrase is in no output.
  EXPECT_EQ(log.find(kStreamPhrase), std::string::npos);
  EXPECT_EQ(received.find(kStreamPhrase), std::string::npos);
  EXPECT_EQ(log.find("AudioData dropped"), std::string::npos) << log;
  if (c.rightPhrase) {
    EXPECT_GE(totals.frames, 25u) << received << log;
    EXPECT_EQ(totals.decoded, totals.frames) << received;
    EXPECT_EQ(totals.damaged, 0u) << received;
    EXPECT_EQ(totals.lostPackets, 0u) << received;
    EXPECT_EQ(totals.lostOther, 0u) << received;
    EXPECT_EQ(totals.openFailed, 0u) << received;
    EXPECT_GE(totals.psnrMinimum, 30.0) << received;
    EXPECT_GT(ReadWholeFile(sound + ".aac").size(), 1000u) << received;
  } else {
    EXPECT_EQ(totals.decoded, 0u) << received;
    // A slice packet a frame at the least, over 40 frames.
    EXPECT_GE(totals.openFailed, 40u) << received;
    EXPECT_EQ(ReadWholeFile(sound + ".aac"), "") << received;
  }
}

// What the wire carries in a sealed stream, read by an independent decryption: openssl's own
// CBC of the mode (zero IV, whole blocks, no padding of its own) over a type-236 payload gives
// the slice packet with its video type in the last byte before the pad.
TEST(EncoderSealedWire, OnlySealedAndTransportTypesTravelAndOpensslOpensASlicePacket) {
  if (access(kOpenssl, X_OK) != 0) GTEST_SKIP() << kOpenssl << " is not installed";
  const struct {
    int mode;
    std::vector<std::string> cipher;  // openssl enc's words for the mode's CBC
  } modes[] = {{3, {"-aes-256-cbc"}}, {4, {"-kuznyechik-cbc", "-provider", "gostprov", "-provider", "default"}}};
  for (const auto& m : modes) {
    EncoderProcess encoder(std::string(kFileSourceSettings) + " Multiplex=\"2\" BufferSuze=\"1.0\" EncryptionMode=\"" +
                           std::to_string(m.mode) + "\"");
    encoder.ShareTestNetwork();
    ASSERT_TRUE(WriteFileSourceClip(encoder));
    WireListener wire;
    ASSERT_TRUE(wire.Bound());
    // No key stored: the unit seals with the default pass phrase's key.
    START_ENCODER_OR_SKIP(encoder, {"-ttl", "30"});
    ASSERT_TRUE(encoder.WaitForExit());
    const std::vector<std::vector<uint8_t>> datagrams = wire.Stop();
    std::map<int, int> types;
    const std::vector<uint8_t>* slice = nullptr;
    for (const auto& d : datagrams) {
      ASSERT_GE(d.size(), 8u);
      ++types[d[3]];
      if (d[3] == 236 && !slice) slice = &d;
    }
    for (const auto& [type, count] : types) {
      EXPECT_TRUE((type >= 236 && type <= 238) || type == 249 || type == 250 || type == 253 || type == 254)
          << "mode " << m.mode << ": " << count << " packets of type " << type;
    }
    EXPECT_GT(types[237], 0) << "mode " << m.mode << ": no sealed sound";
    ASSERT_NE(slice, nullptr) << "mode " << m.mode;
    const std::vector<uint8_t> payload(slice->begin() + 8, slice->end());
    ASSERT_EQ((payload.size() - 2) % 16, 0u);
    WriteWholeFile(encoder.Dir().File("sealed.bin"),
                   std::string(payload.begin(), payload.end() - 2));
    uint8_t key[kLongKeySize];
    DeriveKey(1, kDefaultPassPhrase, key);
    char hex[2 * kLongKeySize + 1];
    bintostr(hex, sizeof(hex), key, sizeof(key));
    std::vector<std::string> words = {kOpenssl, "enc", "-d", "-nopad", "-K", hex, "-iv", std::string(32, '0'),
                                      "-in", "sealed.bin", "-out", "plain.bin"};
    words.insert(words.begin() + 3, m.cipher.begin(), m.cipher.end());
    const ChildResult run = RunProgram(encoder.Dir().Path(), words);
    ASSERT_TRUE(run.exited && run.status == 0) << run.output;
    const std::string plain = ReadWholeFile(encoder.Dir().File("plain.bin"));
    const size_t pad = payload.back() >> 4;
    ASSERT_EQ(plain.size(), payload.size() - 2);
    ASSERT_GT(plain.size(), pad);
    EXPECT_TRUE(IsVideoPacketType(uint8_t(plain[plain.size() - pad - 1])))
        << "mode " << m.mode << ": type " << int(uint8_t(plain[plain.size() - pad - 1]));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderSealedStream,
                         ::testing::Values(SealedCase{"Aes128", 1, true}, SealedCase{"Aes192", 2, true},
                                           SealedCase{"Aes256", 3, true}, SealedCase{"Gost15", 4, true},
                                           SealedCase{"Gost15WrongPhrase", 4, false},
                                           SealedCase{"Aes128WrongPhrase", 1, false}),
                         [](const ::testing::TestParamInfo<SealedCase>& info) { return info.param.name; });

}  // namespace
