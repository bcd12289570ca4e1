// Sealing speed of the software AES-128-CBC that the encoder falls back to where the kernel
// cipher is missing, against libcrypto's EVP aes-128-cbc (AES-NI where the processor has it) on
// the same bytes in the same run. The ratio printed is libcrypto's time over ours, that is our
// speed as a fraction of libcrypto's; the bar is 1/40 (0.025).
//
// The GOST15 seal against libengine-gost-openssl's "kuznyechik-cbc" (its provider "gostprov"),
// likewise our speed as a fraction of the provider's; the bar is 0.5. Without the provider the
// GOST yardstick reports an error and no ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/Gost15.h"

namespace {

const uint8_t kCipherBenchKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::vector<uint8_t> BenchPayload(size_t bytes) {
  std::vector<uint8_t> payload(bytes + 32);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 131 + 7);
  return payload;
}

// A packet sealed in place as the slice threads do: check value, CBC with a zero IV, trailer.
void SealSoftAes128(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  CSoftCbcAES cipher(16);
  cipher.SetKey(kCipherBenchKey);
  std::vector<uint8_t> payload = BenchPayload(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher.SealInPlace(payload.data(), uint32_t(bytes)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

const uint8_t kGostBenchKey[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                                   0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                                   0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

void SealGost15(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  CGOST15 cipher;
  cipher.SetKey(kGostBenchKey);
  std::vector<uint8_t> payload = BenchPayload(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher.SealInPlace(payload.data(), uint32_t(bytes)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The provider's cipher, fetched once; null without libengine-gost-openssl.
const EVP_CIPHER* BenchKuznyechikCbc() {
  static EVP_CIPHER* const cipher = [] {
    OSSL_PROVIDER_load(nullptr, "default");
    return OSSL_PROVIDER_load(nullptr, "gostprov") ? EVP_CIPHER_fetch(nullptr, "kuznyechik-cbc", nullptr)
                                                   : nullptr;
  }();
  return cipher;
}

// CBC with a zero IV for every payload, as the seal has; the key schedule stays.
void RunEvpCbc(benchmark::State& state, const EVP_CIPHER* evpCipher, const uint8_t* key) {
  const size_t bytes = size_t(state.range(0));
  std::vector<uint8_t> payload = BenchPayload(bytes);
  std::vector<uint8_t> out(payload.size() + 16);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, evpCipher, nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(context, 0);
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(context, out.data(), &written, payload.data(), int(bytes));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void ProviderKuznyechikCbc(benchmark::State& state) {
  if (!BenchKuznyechikCbc()) {
    state.SkipWithError("libengine-gost-openssl's provider gostprov is not installed");
    return;
  }
  RunEvpCbc(state, BenchKuznyechikCbc(), kGostBenchKey);
}

void EvpAes128Cbc(benchmark::State& state) {
  RunEvpCbc(state, EVP_aes_128_cbc(), kCipherBenchKey);
}

const bool kRegistered = [] {
  for (int bytes : {1392, 65536}) {
    benchmark::RegisterBenchmark("SealSoftAes128", SealSoftAes128)->Arg(bytes);
    benchmark::RegisterBenchmark("EvpAes128Cbc", EvpAes128Cbc)->Arg(bytes);
    const std::string suffix = '/' + std::to_string(bytes);
    DeclareTimeRatio("software AES-128-CBC seal speed / libcrypto EVP aes-128-cbc, " + std::to_string(bytes) +
                         " bytes (bar 0.025)",
                     "EvpAes128Cbc" + suffix, "SealSoftAes128" + suffix);
    benchmark::RegisterBenchmark("SealGost15", SealGost15)->Arg(bytes);
    benchmark::RegisterBenchmark("ProviderKuznyechikCbc", ProviderKuznyechikCbc)->Arg(bytes);
    DeclareTimeRatio("GOST15 CBC seal speed / provider kuznyechik-cbc, " + std::to_string(bytes) + " bytes (bar 0.5)",
                     "ProviderKuznyechikCbc" + suffix, "SealGost15" + suffix);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
