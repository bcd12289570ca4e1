// The calls the kernel AES makes into the Linux kernel crypto interface (AF_ALG sockets) and the
// reader of /proc/crypto, gathered so that tests can put a fake kernel in their place.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

struct AlgKernelCalls {
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int socket, const sockaddr* address, socklen_t length);
  int (*setsockopt)(int socket, int level, int name, const void* value, socklen_t length);
  int (*accept)(int socket, sockaddr* address, socklen_t* length);
  ssize_t (*sendmsg)(int socket, const msghdr* message, int flags);
  ssize_t (*read)(int socket, void* buffer, size_t count);
  int (*close)(int socket);
  // The whole text of /proc/crypto; false when it cannot be read.
  bool (*readProcCrypto)(std::string* text);
};

// The system's calls (sockets close on exec).
const AlgKernelCalls& RealAlgKernel();
// The calls kernel ciphers made from now on use; the real ones until UseAlgKernel changes it.
const AlgKernelCalls& CurrentAlgKernel();
// Null returns to the real calls. Only while no cipher is being made on another thread.
void UseAlgKernel(const AlgKernelCalls* calls);

// True when a line of the text begins with "name" and holds, two characters after its first
// ':', exactly "cbc(aes)" up to the end of the line.
bool ProcCryptoOffersCbcAes(const std::string& text);
