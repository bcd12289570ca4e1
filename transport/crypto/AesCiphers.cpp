/*
 * Supplies AES in CBC mode in two forms, one computed in this process and one handed to the Linux
 * kernel through AF_ALG sockets, and chooses between them per key size. InstallAesCiphers probes
 * the kernel and records the outcome in g_aesKernelSizes, which CreateAesCipher and
 * AesKernelServes read; before it has run, they settle on software. The kernel form holds a base
 * socket that carries the key and an operation socket, accepted from it, that carries the data.
 * SetKey must therefore succeed before data can be processed, and a failed call yields 0 bytes.
 */
#include "transport/crypto/AesCiphers.h"

#include <linux/if_alg.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/Logger.h"
#include "transport/crypto/CbcChain.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

constexpr const char* kAesTag = "AESM";
constexpr int kAesKeyBits[3] = {128, 192, 256};

// Kernel availability per key size, written by the start-up probe.
std::atomic<bool> g_aesKernelSizes[3] = {false, false, false};

// The index is also the cipher mode less one: 192 bits gives 1, which is mode 2.
int AesSizeIndex(int bits) {
  for (int i = 0; i < 3; ++i) {
    if (kAesKeyBits[i] == bits) return i;
  }
  return -1;
}

sockaddr_alg CbcAesAddress() {
  sockaddr_alg address;
  memset(&address, 0, sizeof(address));
  address.salg_family = AF_ALG;
  strcpy(reinterpret_cast<char*>(address.salg_type), "skcipher");
  strcpy(reinterpret_cast<char*>(address.salg_name), "cbc(aes)");
  return address;
}

}  // namespace

// ---- Software AES.

CSoftCbcAES::CSoftCbcAES(uint16_t keyLength)
    : CCbcAES(keyLength), rounds_(uint8_t(AesRoundsForKeyLength(keyLength))) {}

CSoftCbcAES::~CSoftCbcAES() {
  // A plain memset on an object about to die may be optimised away; explicit_bzero is not.
  explicit_bzero(roundKeys_, sizeof(roundKeys_));
  explicit_bzero(key_, sizeof(key_));
}

int CSoftCbcAES::SetKey(const uint8_t* key) {
  KeepKey(key);
  // The schedule is expanded from key_, so KeepKey has to come first.
  AesExpandKey(key_, KeyLength(), roundKeys_);
  return 1;
}

uint32_t CSoftCbcAES::EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  return CbcEncrypt([this](uint8_t* block) { AesEncryptBlock(block, roundKeys_, rounds_); }, dst, src, length, iv);
}

uint32_t CSoftCbcAES::DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  return CbcDecrypt([this](uint8_t* block) { AesDecryptBlock(block, roundKeys_, rounds_); }, dst, src, length, iv);
}

// ---- Kernel AES.

CLcaCbcAES::CLcaCbcAES(int bits, const AlgKernelCalls& calls) : CCbcAES(uint16_t(bits / 8)), calls_(calls) {
  // Construction doubles as a probe: baseSocket_ stays negative when the kernel refuses the
  // algorithm or the key length, and the factories test for that.
  baseSocket_ = AlgOpenCbcAes(false, calls_);
  if (baseSocket_ < 0) return;
  // Only whether the kernel takes a key of this length: the real key comes with SetKey.
  if (calls_.setsockopt(baseSocket_, SOL_ALG, ALG_SET_KEY, key_, KeyLength()) != 0) {
    calls_.close(baseSocket_);
    baseSocket_ = -1;
  }
}

CLcaCbcAES::~CLcaCbcAES() {
  CloseSockets();
  explicit_bzero(key_, sizeof(key_));
}

// Resetting both to -1 lets SetKey and the destructor call this in any state without closing a
// descriptor twice.
void CLcaCbcAES::CloseSockets() {
  if (operationSocket_ >= 0) calls_.close(operationSocket_);
  if (baseSocket_ >= 0) calls_.close(baseSocket_);
  operationSocket_ = -1;
  baseSocket_ = -1;
}

int CLcaCbcAES::SetKey(const uint8_t* key) {
  KeepKey(key);
  // The old sockets go before anything can fail, so after a return of 0 Crypt refuses to run
  // instead of continuing under the previous key.
  CloseSockets();
  baseSocket_ = AlgOpenCbcAes(true, calls_);
  if (baseSocket_ < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kAesTag, "Cant create base cbc(aes) socket");
    return 0;
  }
  if (calls_.setsockopt(baseSocket_, SOL_ALG, ALG_SET_KEY, key_, KeyLength()) != 0) {
    // errno is saved first because the logging calls may change it.
    const int error = errno;
    LogPrint(LOG_ERROR, LogTimer(), kAesTag, "SET_KEY err %i %s sock(%i) KeySize(%i)", error, strerror(error),
             baseSocket_, int(KeyLength()));
    return 0;
  }
  operationSocket_ = calls_.accept(baseSocket_, nullptr, nullptr);
  if (operationSocket_ < 0) {
    operationSocket_ = -1;
    LogPrint(LOG_ERROR, LogTimer(), kAesTag, "Cant accept cbc(aes) socket");
    return 0;
  }
  return 1;
}

uint32_t CLcaCbcAES::EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  return Crypt(ALG_OP_ENCRYPT, dst, src, length, iv);
}

uint32_t CLcaCbcAES::DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  return Crypt(ALG_OP_DECRYPT, dst, src, length, iv);
}

uint32_t CLcaCbcAES::Crypt(uint32_t operation, uint8_t* dst, const uint8_t* src, uint32_t length,
                           const uint8_t* iv) {
  if (length == 0 || operationSocket_ < 0) return 0;
  // dst must have room for the rounded length: 20 bytes become 32, the last 12 of them zeros when
  // encrypting. Decryption copies all 32 from src, so src must hold whole blocks, while encryption
  // reads only the 20.
  const uint32_t whole = CbcRoundUpToBlock(length);
  if (operation == ALG_OP_ENCRYPT) {
    if (dst != src) memmove(dst, src, length);
    // Whatever followed the data (an earlier packet's plaintext, say) must not be sent out.
    memset(dst + length, 0, whole - length);
  } else if (dst != src) {
    memmove(dst, src, whole);
  }
  if (!SendToKernel(operation, dst, whole, iv) || !ReadFromKernel(dst, whole)) {
    // A failed exchange can leave input or unread output in the operation socket, which would mix
    // with the next packet. A newly accepted one starts empty.
    RenewOperationSocket();
    return 0;
  }
  return whole;
}

bool CLcaCbcAES::SendToKernel(uint32_t operation, uint8_t* data, uint32_t length, const uint8_t* iv) {
  // af_alg_iv declares just the 4-byte length, with the IV bytes following it, so the message
  // takes 4 plus the block size.
  constexpr size_t kIvMessageSize = sizeof(af_alg_iv) + kCipherBlockSize;
  // The zeros matter: CMSG_NXTHDR may look at the next header's length before it is filled in, and
  // a null iv relies on these bytes staying 0.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(kIvMessageSize)] = {};
  iovec vector = {data, length};
  msghdr message = {};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);

  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_ALG;
  header->cmsg_type = ALG_SET_OP;
  header->cmsg_len = CMSG_LEN(sizeof(uint32_t));
  memcpy(CMSG_DATA(header), &operation, sizeof(operation));

  header = CMSG_NXTHDR(&message, header);
  header->cmsg_level = SOL_ALG;
  header->cmsg_type = ALG_SET_IV;
  header->cmsg_len = CMSG_LEN(kIvMessageSize);
  const uint32_t ivLength = kCipherBlockSize;
  uint8_t* ivData = CMSG_DATA(header);
  memcpy(ivData, &ivLength, sizeof(ivLength));
  if (iv) memcpy(ivData + sizeof(ivLength), iv, kCipherBlockSize);  // else zeros

  ssize_t sent;
  do {
    // Without MSG_MORE the request is complete and its result can be read. Each request brings its
    // own IV, so no chaining carries over from the call before.
    sent = calls_.sendmsg(operationSocket_, &message, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent == ssize_t(length)) return true;
  // A short send sets no errno, so EMSGSIZE is put in its place for the log; it counts as a
  // failure and the rest is not sent.
  const int error = sent < 0 ? errno : EMSGSIZE;
  LogPrint(LOG_ERROR, LogTimer(), kAesTag, "AF_ALG sendmsg err #%i - %s (%zd of %u bytes)", error, strerror(error),
           sent, length);
  return false;
}

bool CLcaCbcAES::ReadFromKernel(uint8_t* data, uint32_t length) {
  uint32_t done = 0;
  // One read may return less than asked, so the loop goes on until the length is reached. A read
  // of 0 counts as failure, since repeating it might never end.
  while (done < length) {
    const ssize_t got = calls_.read(operationSocket_, data + done, length - done);
    if (got > 0) {
      done += uint32_t(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    const int error = got < 0 ? errno : 0;
    LogPrint(LOG_ERROR, LogTimer(), kAesTag, "AF_ALG read err #%i - %s (%u of %u bytes)", error,
             got < 0 ? strerror(error) : "end of data", done, length);
    return false;
  }
  return true;
}

void CLcaCbcAES::RenewOperationSocket() {
  if (operationSocket_ >= 0) calls_.close(operationSocket_);
  // The key belongs to the base socket, so accepting again needs no new SetKey. If this fails,
  // Crypt returns 0 until a later SetKey succeeds.
  operationSocket_ = baseSocket_ >= 0 ? calls_.accept(baseSocket_, nullptr, nullptr) : -1;
  if (operationSocket_ < 0) {
    operationSocket_ = -1;
    LogPrint(LOG_ERROR, LogTimer(), kAesTag, "Cant accept cbc(aes) socket");
  }
}

// ---- Factories and start-up.

int AlgOpenCbcAes(bool verbose, const AlgKernelCalls& calls) {
  // The caller owns the returned socket and must close it. Probes pass verbose as false, so a
  // kernel without this cipher leaves no errors in the log.
  const int socket = calls.socket(AF_ALG, SOCK_SEQPACKET, 0);
  if (socket < 0) {
    const int error = errno;
    if (verbose) LogPrint(LOG_ERROR, LogTimer(), kAesTag, "AF_ALG socket err #%i - %s", error, strerror(error));
    return -1;
  }
  const sockaddr_alg address = CbcAesAddress();
  if (calls.bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    if (verbose) LogPrint(LOG_ERROR, LogTimer(), kAesTag, "AF_ALG bind err #%i - %s", error, strerror(error));
    calls.close(socket);
    return -1;
  }
  return socket;
}

// The caller owns the result. A kernel cipher that cannot be made or did not open gives way to
// software, so null means an unsupported key size or no memory.
CBlockCipher* CreateAesCipherForKeySize(bool useKernel, int bits) {
  if (AesSizeIndex(bits) < 0) return nullptr;
  if (useKernel) {
    CLcaCbcAES* kernel = new (std::nothrow) CLcaCbcAES(bits);
    if (kernel && kernel->BaseSocket() >= 0) return kernel;
    delete kernel;
  }
  return new (std::nothrow) CSoftCbcAES(uint16_t(bits / 8));
}

CBlockCipher* CreateAesCipher(int mode) {
  if (mode < 1 || mode > 3) return nullptr;
  return CreateAesCipherForKeySize(g_aesKernelSizes[mode - 1].load(), kAesKeyBits[mode - 1]);
}

bool AesKernelServes(int bits) {
  const int index = AesSizeIndex(bits);
  return index >= 0 && g_aesKernelSizes[index].load();
}

void InstallAesCiphers(StreamCipherModule& module) {
  const AlgKernelCalls& calls = CurrentAlgKernel();
  for (int i = 0; i < 3; ++i) {
    bool served = false;
    // A mode whose factory is not accepted is not probed and is recorded as not served by the
    // kernel.
    if (module.RegisterCipherFactory(CreateAesCipher, i + 1)) {
      CLcaCbcAES probe(kAesKeyBits[i], calls);
      served = probe.BaseSocket() >= 0;
    }
    g_aesKernelSizes[i].store(served);
  }
  std::string procCrypto;
  // This second check decides only the ciphers adopted below. g_aesKernelSizes keeps the probes'
  // results, so CreateAesCipher may still pick the kernel when the listing cannot be read.
  bool kernel = calls.readProcCrypto(&procCrypto) && ProcCryptoOffersCbcAes(procCrypto);
  if (kernel) {
    const int socket = AlgOpenCbcAes(false, calls);
    kernel = socket >= 0;
    if (kernel) calls.close(socket);
  }
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<CBlockCipher> cipher;
    if (kernel) {
      auto made = std::make_unique<CLcaCbcAES>(kAesKeyBits[i], calls);
      // The fallback is per key size: a kernel that refuses 192 bits can still serve 128 and 256.
      if (made->BaseSocket() >= 0) cipher = std::move(made);
    }
    if (!cipher) cipher = std::make_unique<CSoftCbcAES>(uint16_t(kAesKeyBits[i] / 8));
    module.AdoptCipher(std::move(cipher), i + 1);
  }
}
