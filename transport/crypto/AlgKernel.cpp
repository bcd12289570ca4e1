/*
 * Holds one atomic pointer to the table of system calls that kernel ciphers fetch, starting at the
 * real calls, and searches the text of /proc/crypto for the CBC AES entry.
 */
#include "transport/crypto/AlgKernel.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int RealAlgSocket(int domain, int type, int protocol) { return ::socket(domain, type | SOCK_CLOEXEC, protocol); }

int RealAlgAccept(int socket, sockaddr* address, socklen_t* length) {
  return ::accept4(socket, address, length, SOCK_CLOEXEC);
}

bool RealReadProcCrypto(std::string* text) {
  FILE* file = fopen("/proc/crypto", "re");
  if (!file) return false;
  text->clear();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text->append(chunk, got);
  // fread returns 0 both at the end and on an error, so only the stream's error flag, read before
  // fclose, tells them apart.
  const bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}

constexpr AlgKernelCalls kRealAlgKernel = {RealAlgSocket, ::bind,  ::setsockopt, RealAlgAccept,
                                           ::sendmsg,     ::read,  ::close,      RealReadProcCrypto};

std::atomic<const AlgKernelCalls*> g_algKernel{&kRealAlgKernel};

}  // namespace

const AlgKernelCalls& RealAlgKernel() { return kRealAlgKernel; }

const AlgKernelCalls& CurrentAlgKernel() { return *g_algKernel.load(); }

// Stores the pointer itself, so the table must outlive the ciphers that hold a reference to it.
void UseAlgKernel(const AlgKernelCalls* calls) { g_algKernel.store(calls ? calls : &kRealAlgKernel); }

bool ProcCryptoOffersCbcAes(const std::string& text) {
  static constexpr char kWanted[] = "cbc(aes)";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.substr(0, 4) != "name") continue;
    const size_t colon = line.find(':');
    // substr throws when it starts past the end, so a line such as "name:" (colon 4, size 5) is
    // skipped, as 6 > 5.
    if (colon == std::string_view::npos || colon + 2 > line.size()) continue;
    if (line.substr(colon + 2) == kWanted) return true;
  }
  return false;
}
