/*
 * Checks the AES ciphers that work through the kernel's AF_ALG sockets against the software
 * cipher. Most tests swap the system calls for FakeAlgKernel, which keeps sockets in a map,
 * ciphers each message with CSoftCbcAES and hands the result out on read, so failures, short reads
 * and refused key sizes can be staged without a real kernel. The fixture installs the fake through
 * UseAlgKernel and afterwards probes again, because the probe flags outlive a test. The last test
 * uses the real kernel and is skipped where AF_ALG does not open.
 */
#include <gtest/gtest.h>
#include <linux/if_alg.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "crypto/CryptoTestSupport.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

// A kernel whose "cbc(aes)" is the software cipher, with failures to order. One at a time.
struct FakeAlgKernel {
  // One entry of the descriptor table. A base socket takes the bind and the key; accept makes an
  // operation socket from it, which takes the messages and holds their result until it is read.
  struct Socket {
    bool base = false;
    std::vector<uint8_t> key;     // base: the key set; operation: its base's key
    std::vector<uint8_t> answer;  // operation: bytes waiting to be read
  };
  struct Message {
    size_t vectors = 0;
    size_t dataLength = 0;
    std::vector<uint8_t> data;
    std::vector<std::pair<int, std::vector<uint8_t>>> controls;  // (type, data) of level SOL_ALG
    int otherLevels = 0;
  };

  std::map<int, Socket> sockets;
  // Numbers only count up and are not reused after a close, so a test can tell from the number
  // which open a socket came from.
  int nextSocket = 100;
  int socketError = 0, bindError = 0, acceptError = 0, sendError = 0;
  std::set<socklen_t> refusedKeyLengths;
  bool keyCallFails = false;
  size_t readChunk = 1 << 20;
  int interruptsBeforeRead = 0;
  // Read reports end of data once 16 or fewer bytes are left, so a 32 byte answer read in steps of
  // 16 stops half way.
  bool endDataEarly = false;
  bool procReadable = true;
  std::string procText = "name         : ecb(aes)\ndriver       : ecb-aes-aesni\nname         : cbc(aes)\n";
  std::vector<Message> messages;
  int binds = 0;

  // The calls in AlgKernelCalls are plain functions without an object, so they find their state
  // here. It must point at a live fake before any of them runs.
  static FakeAlgKernel* current;

  static int Socket_(int domain, int type, int protocol) {
    // The comma sets errno first and then gives -1, the way a failing system call reports; the
    // other calls do the same.
    if (current->socketError) return errno = current->socketError, -1;
    EXPECT_EQ(domain, AF_ALG);
    EXPECT_EQ(type, SOCK_SEQPACKET);
    EXPECT_EQ(protocol, 0);
    const int id = current->nextSocket++;
    current->sockets[id].base = true;
    return id;
  }
  static int Bind(int socket, const sockaddr* address, socklen_t length) {
    if (current->bindError) return errno = current->bindError, -1;
    EXPECT_EQ(length, sizeof(sockaddr_alg));
    const auto* alg = reinterpret_cast<const sockaddr_alg*>(address);
    EXPECT_STREQ(reinterpret_cast<const char*>(alg->salg_type), "skcipher");
    EXPECT_STREQ(reinterpret_cast<const char*>(alg->salg_name), "cbc(aes)");
    ++current->binds;
    return current->sockets.count(socket) ? 0 : (errno = EBADF, -1);
  }
  static int SetSockOpt(int socket, int level, int name, const void* value, socklen_t length) {
    EXPECT_EQ(level, SOL_ALG);
    EXPECT_EQ(name, ALG_SET_KEY);
    // A refused length mimics a kernel without that AES size, while keyCallFails refuses every
    // length; both leave the socket's key unchanged.
    if (current->keyCallFails || current->refusedKeyLengths.count(length)) return errno = EINVAL, -1;
    const auto* bytes = static_cast<const uint8_t*>(value);
    current->sockets.at(socket).key.assign(bytes, bytes + length);
    return 0;
  }
  static int Accept(int socket, sockaddr*, socklen_t*) {
    if (current->acceptError) return errno = current->acceptError, -1;
    const int id = current->nextSocket++;
    // The key is copied at accept, so a key set on the base later does not reach this operation
    // socket.
    current->sockets[id].key = current->sockets.at(socket).key;
    return id;
  }
  static ssize_t SendMsg(int socket, const msghdr* message, int flags) {
    EXPECT_EQ(flags, 0);
    if (current->sendError) return errno = current->sendError, -1;
    Message seen;
    seen.vectors = message->msg_iovlen;
    seen.dataLength = message->msg_iov[0].iov_len;
    const auto* data = static_cast<const uint8_t*>(message->msg_iov[0].iov_base);
    seen.data.assign(data, data + seen.dataLength);
    for (cmsghdr* header = CMSG_FIRSTHDR(message); header; header = CMSG_NXTHDR(const_cast<msghdr*>(message), header)) {
      if (header->cmsg_level != SOL_ALG) {
        ++seen.otherLevels;
        continue;
      }
      const uint8_t* bytes = CMSG_DATA(header);
      // cmsg_len counts the header too, so CMSG_LEN(0) is taken off: an operation leaves 4 bytes,
      // an IV 4 + 16 = 20.
      seen.controls.emplace_back(header->cmsg_type,
                                 std::vector<uint8_t>(bytes, bytes + header->cmsg_len - CMSG_LEN(0)));
    }
    uint32_t operation = 99;
    std::vector<uint8_t> iv(16);
    for (const auto& [type, bytes] : seen.controls) {
      if (type == ALG_SET_OP) memcpy(&operation, bytes.data(), sizeof(operation));
      // ALG_SET_IV data starts with a 32 bit length; the 16 IV bytes follow it.
      if (type == ALG_SET_IV) memcpy(iv.data(), bytes.data() + 4, 16);
    }
    Socket& target = current->sockets.at(socket);
    // The key length picks the AES size. A fresh cipher per message means that no chaining state
    // passes from one message to the next.
    CSoftCbcAES cipher(uint16_t(target.key.size()));
    cipher.SetKey(target.key.data());
    target.answer.resize(seen.dataLength);
    if (operation == ALG_OP_ENCRYPT) {
      cipher.EncryptCbc(target.answer.data(), seen.data.data(), uint32_t(seen.dataLength), iv.data());
    } else {
      cipher.DecryptCbc(target.answer.data(), seen.data.data(), uint32_t(seen.dataLength), iv.data());
    }
    current->messages.push_back(seen);
    return ssize_t(seen.dataLength);
  }
  static ssize_t Read(int socket, void* buffer, size_t count) {
    if (current->interruptsBeforeRead > 0) {
      --current->interruptsBeforeRead;
      return errno = EINTR, -1;
    }
    Socket& source = current->sockets.at(socket);
    if (current->endDataEarly && source.answer.size() <= 16) return 0;
    const size_t take = std::min({count, current->readChunk, source.answer.size()});
    memcpy(buffer, source.answer.data(), take);
    source.answer.erase(source.answer.begin(), source.answer.begin() + long(take));
    return ssize_t(take);
  }
  static int Close(int socket) { return current->sockets.erase(socket) ? 0 : (errno = EBADF, -1); }
  static bool ReadProc(std::string* text) {
    if (!current->procReadable) return false;
    *text = current->procText;
    return true;
  }
};

FakeAlgKernel* FakeAlgKernel::current = nullptr;

// The entries are matched by position, so their order must stay that of the members of
// AlgKernelCalls.
const AlgKernelCalls kFakeAlgCalls = {FakeAlgKernel::Socket_,  FakeAlgKernel::Bind, FakeAlgKernel::SetSockOpt,
                                      FakeAlgKernel::Accept,   FakeAlgKernel::SendMsg, FakeAlgKernel::Read,
                                      FakeAlgKernel::Close,    FakeAlgKernel::ReadProc};

const uint8_t kKernelTestKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                                    0x88, 0x09, 0xcf, 0x4f, 0x3c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class KernelAes : public ::testing::Test {
 protected:
  KernelAes() {
    FakeAlgKernel::current = &fake_;
    UseAlgKernel(&kFakeAlgCalls);
  }
  ~KernelAes() override {
    // This comes first so that the install below probes the real calls; current is cleared last.
    // Ciphers made inside a test body are gone by now, so their closes have still reached the
    // fake.
    UseAlgKernel(nullptr);
    // The probe flags back to what this machine's kernel gives.
    MemoryProfile store;
    CProfSect settings(&store);
    StreamCipherModule scratch(settings, nullptr);
    InstallAesCiphers(scratch);
    FakeAlgKernel::current = nullptr;
  }
  std::unique_ptr<CLcaCbcAES> Keyed(int bits) {
    auto cipher = std::make_unique<CLcaCbcAES>(bits, kFakeAlgCalls);
    EXPECT_GE(cipher->BaseSocket(), 0);
    EXPECT_EQ(cipher->SetKey(kKernelTestKey), 1);
    return cipher;
  }

  FakeAlgKernel fake_;
  LogCapture log_;
};

TEST_F(KernelAes, OneMessageCarriesTheOperationTheIvAndOneVectorOfWholeBlocks) {
  const auto cipher = Keyed(128);
  std::vector<uint8_t> buffer(32, 0xCC);  // old bytes behind the data must not reach the kernel
  for (uint8_t i = 0; i < 20; ++i) buffer[i] = i;
  const std::vector<uint8_t> iv = HexBytes("000102030405060708090a0b0c0d0e0f");
  // 20 bytes round up to two blocks, so 32 go to the kernel and the last 12 must be zero instead
  // of 0xCC.
  ASSERT_EQ(cipher->EncryptCbc(buffer.data(), buffer.data(), 20, iv.data()), 32u);
  ASSERT_EQ(fake_.messages.size(), 1u);
  const FakeAlgKernel::Message& sent = fake_.messages[0];
  EXPECT_EQ(sent.vectors, 1u);
  EXPECT_EQ(sent.dataLength, 32u);
  EXPECT_EQ(std::vector<uint8_t>(sent.data.begin() + 20, sent.data.end()), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(sent.otherLevels, 0);
  ASSERT_EQ(sent.controls.size(), 2u);
  EXPECT_EQ(sent.controls[0].first, ALG_SET_OP);
  ASSERT_EQ(sent.controls[0].second.size(), 4u);
  uint32_t operation;
  memcpy(&operation, sent.controls[0].second.data(), 4);
  EXPECT_EQ(operation, uint32_t(ALG_OP_ENCRYPT));
  EXPECT_EQ(sent.controls[1].first, ALG_SET_IV);
  // The first four bytes are the IV length 16 as a little-endian 32 bit number, hence 10000000 in
  // hex.
  EXPECT_EQ(HexOf(sent.controls[1].second), "10000000" + HexOf(iv));

  // Whole blocks come out as the software cipher's, both ways, in place or not.
  CSoftCbcAES soft(16);
  soft.SetKey(kKernelTestKey);
  std::vector<uint8_t> plain(48);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(3 * i);
  std::vector<uint8_t> kernelOut(48), softOut(48);
  ASSERT_EQ(cipher->EncryptCbc(kernelOut.data(), plain.data(), 48, nullptr), 48u);
  soft.EncryptCbc(softOut.data(), plain.data(), 48, nullptr);
  EXPECT_EQ(kernelOut, softOut);
  // A null IV still sends the control, with length 16 and sixteen zero bytes.
  EXPECT_EQ(HexOf(fake_.messages.back().controls[1].second), "10000000" + std::string(32, '0')) << "null iv";
  ASSERT_EQ(cipher->DecryptCbc(kernelOut.data(), kernelOut.data(), 48, nullptr), 48u);
  EXPECT_EQ(kernelOut, plain);
  memcpy(&operation, fake_.messages.back().controls[0].second.data(), 4);
  EXPECT_EQ(operation, uint32_t(ALG_OP_DECRYPT));
  EXPECT_EQ(cipher->EncryptCbc(kernelOut.data(), plain.data(), 0, nullptr), 0u);
}

// With at most 5 bytes a read, 64 bytes need at least 13 successful reads, after two that fail
// with EINTR. Neither short nor interrupted reads may show in the result or the log.
TEST_F(KernelAes, PartialAndInterruptedReadsAreCompleted) {
  const auto cipher = Keyed(256);
  fake_.readChunk = 5;
  fake_.interruptsBeforeRead = 2;
  CSoftCbcAES soft(32);
  soft.SetKey(kKernelTestKey);
  std::vector<uint8_t> plain(64, 0x61), kernelOut(64), softOut(64);
  ASSERT_EQ(cipher->EncryptCbc(kernelOut.data(), plain.data(), 64, nullptr), 64u);
  soft.EncryptCbc(softOut.data(), plain.data(), 64, nullptr);
  EXPECT_EQ(kernelOut, softOut);
  EXPECT_TRUE(log_.Lines().empty());
}

// Stages one failure per case and checks the log text and the zero results. The failure is set
// after the constructor, so the constructor's own socket still opens and the fault strikes in
// SetKey or in the cipher call.
TEST_F(KernelAes, EachFailingCallIsLoggedAndGivesZero) {
  struct Case {
    const char* name;
    void (*arrange)(FakeAlgKernel&);
    bool setKeyFails;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"socket", [](FakeAlgKernel& f) { f.socketError = EAFNOSUPPORT; }, true,
       {"5 AESM: AF_ALG socket err #97 - Address family not supported by protocol",
        "5 AESM: Cant create base cbc(aes) socket"}},
      {"bind", [](FakeAlgKernel& f) { f.bindError = ENOENT; }, true,
       {"5 AESM: AF_ALG bind err #2 - No such file or directory", "5 AESM: Cant create base cbc(aes) socket"}},
      {"key", [](FakeAlgKernel& f) { f.keyCallFails = true; }, true,
       {"5 AESM: SET_KEY err 22 Invalid argument sock(104) KeySize(16)"}},
      {"accept", [](FakeAlgKernel& f) { f.acceptError = EMFILE; }, true, {"5 AESM: Cant accept cbc(aes) socket"}},
      {"send", [](FakeAlgKernel& f) { f.sendError = ENOMEM; }, false,
       {"5 AESM: AF_ALG sendmsg err #12 - Cannot allocate memory (-1 of 32 bytes)"}},
      {"read",
       [](FakeAlgKernel& f) {
         // The first read gives 16 bytes and the next one 0, hence 16 of 32 in the log line.
         f.endDataEarly = true;
         f.readChunk = 16;
       },
       false,
       {"5 AESM: AF_ALG read err #0 - end of data (16 of 32 bytes)"}},
  };
  for (const Case& c : cases) {
    // Assigned in place, so current stays valid. The cipher of the case before is already
    // destroyed and closes nothing in the new table.
    fake_ = FakeAlgKernel();
    CLcaCbcAES cipher(128, kFakeAlgCalls);  // sockets 100 (probe), then 102.. after SetKey closes it
    ASSERT_EQ(cipher.BaseSocket(), 100) << c.name;
    c.arrange(fake_);
    log_.Clear();
    // Reopening takes sockets 104 (base) and 105 (operation).
    fake_.nextSocket = 104;
    EXPECT_EQ(cipher.SetKey(kKernelTestKey), c.setKeyFails ? 0 : 1) << c.name;
    // 20 bytes become 32, and the two bytes behind them leave room for the trailer of SealInPlace.
    uint8_t buffer[34] = {};
    EXPECT_EQ(cipher.EncryptCbc(buffer, buffer, 20, nullptr), 0u) << c.name;
    EXPECT_EQ(cipher.SealInPlace(buffer, 20), 0u) << c.name;
    std::vector<std::string> lines = log_.Lines();
    // Later calls on the broken object may log more, so only the first lines are compared. min
    // keeps a short log short, so a missing line still fails.
    lines.resize(std::min(lines.size(), c.lines.size()));
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// Modes 1, 2 and 3 stand for 128, 192 and 256 bits. Refusing 24 byte keys must turn only mode 2 to
// software, both in the module and in the factory, and the factory gives null for modes 0 and 4.
TEST_F(KernelAes, ARefusedKeySizeLeavesItsFlagFalseAndGivesSoftwareObjects) {
  fake_.refusedKeyLengths = {24};
  MemoryProfile store;
  CProfSect settings(&store);
  StreamCipherModule module(settings, nullptr);
  InstallAesCiphers(module);
  EXPECT_TRUE(AesKernelServes(128));
  EXPECT_FALSE(AesKernelServes(192));
  EXPECT_TRUE(AesKernelServes(256));
  EXPECT_NE(dynamic_cast<CLcaCbcAES*>(module.Registered(1)), nullptr);
  EXPECT_NE(dynamic_cast<CSoftCbcAES*>(module.Registered(2)), nullptr);
  EXPECT_NE(dynamic_cast<CLcaCbcAES*>(module.Registered(3)), nullptr);
  std::unique_ptr<CBlockCipher> made(CreateAesCipher(2));
  EXPECT_NE(dynamic_cast<CSoftCbcAES*>(made.get()), nullptr);
  made.reset(CreateAesCipher(3));
  EXPECT_NE(dynamic_cast<CLcaCbcAES*>(made.get()), nullptr);
  EXPECT_EQ(CreateAesCipher(4), nullptr);
  EXPECT_EQ(CreateAesCipher(0), nullptr);
  EXPECT_TRUE(log_.Lines().empty()) << "the probes are silent";
}

// The probe itself may not log: a machine without AF_ALG is a normal case in which the software
// cipher serves all three modes.
TEST_F(KernelAes, WithoutAfAlgEveryModeGetsSoftwareObjectsSilently) {
  fake_.socketError = EAFNOSUPPORT;
  MemoryProfile store;
  CProfSect settings(&store);
  StreamCipherModule module(settings, nullptr);
  InstallAesCiphers(module);
  for (int mode = 1; mode <= 3; ++mode) {
    EXPECT_NE(dynamic_cast<CSoftCbcAES*>(module.Registered(mode)), nullptr) << mode;
    std::unique_ptr<CBlockCipher> made(CreateAesCipher(mode));
    EXPECT_NE(dynamic_cast<CSoftCbcAES*>(made.get()), nullptr) << mode;
  }
  EXPECT_TRUE(log_.Lines().empty());
}

// The fake's sockets work in each case, so the proc text alone decides. The whole name must match:
// cts(cbc(aes)) and cbc(aes)-more do not count, while a last line without a newline does. In
// name:cbc(aes) the text two characters after the colon is bc(aes), which does not match.
TEST_F(KernelAes, ProcCryptoDecidesTheRegisteredObjects) {
  const struct {
    const char* text;  // null: unreadable
    bool kernel;
  } cases[] = {
      {"name         : cbc(aes)\n", true},
      {"name         : cts(cbc(aes))\nname         : xts(aes)\n", false},
      {"name cbc(aes)\nname         : cbc(aes)", true},  // a name line without ':' is skipped
      {"name cbc(aes)\n", false},
      {"driver       : cbc(aes)\n", false},
      {"name         : cbc(aes)-more\n", false},
      {"name:cbc(aes)\n", false},  // the name starts two characters after the ':'
      {nullptr, false},
  };
  for (const auto& c : cases) {
    fake_.procReadable = c.text != nullptr;
    fake_.procText = c.text ? c.text : "";
    MemoryProfile store;
    CProfSect settings(&store);
    StreamCipherModule module(settings, nullptr);
    InstallAesCiphers(module);
    EXPECT_EQ(dynamic_cast<CLcaCbcAES*>(module.Registered(1)) != nullptr, c.kernel) << (c.text ? c.text : "unreadable");
  }
}

// Runs without the fixture and passes the real calls to each object.
TEST(RealKernelAes, MatchesTheSoftwareCipherWhereAfAlgOpens) {
  const int probe = AlgOpenCbcAes(false, RealAlgKernel());
  if (probe < 0) {
    // Saved at once, since building the skip message could change errno.
    const int error = errno;
    GTEST_SKIP() << "AF_ALG cbc(aes) does not open on this machine: " << strerror(error);
  }
  RealAlgKernel().close(probe);
  for (int bits : {128, 192, 256}) {
    CLcaCbcAES kernel(bits, RealAlgKernel());
    if (kernel.BaseSocket() < 0) continue;  // the kernel refuses this size
    ASSERT_EQ(kernel.SetKey(kKernelTestKey), 1);
    CSoftCbcAES soft(uint16_t(bits / 8));
    soft.SetKey(kKernelTestKey);
    std::vector<uint8_t> plain(80), kernelOut(80), softOut(80);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
    const std::vector<uint8_t> iv = HexBytes("0f0e0d0c0b0a09080706050403020100");
    ASSERT_EQ(kernel.EncryptCbc(kernelOut.data(), plain.data(), 80, iv.data()), 80u);
    soft.EncryptCbc(softOut.data(), plain.data(), 80, iv.data());
    EXPECT_EQ(kernelOut, softOut) << bits;
    ASSERT_EQ(kernel.DecryptCbc(kernelOut.data(), kernelOut.data(), 80, iv.data()), 80u);
    EXPECT_EQ(kernelOut, plain) << bits;
  }
}

}  // namespace
