// Preloaded into the web view's processes by the window's network test:
// every name lookup and every connection or datagram to an internet address
// is written down, one line each, to the file VELMORA_TEST_NETWORK_LOG
// names, with the process id first:
//   1234 lookup NAME          getaddrinfo, gethostbyname (GLib's resolver
//                             and everything else that resolves names)
//   1234 connect ADDR:PORT    connect() to an IPv4 or IPv6 address
//   1234 send ADDR:PORT       sendto() or sendmsg() to one (UDP, DNS)
// A lookup is answered "no such name" without asking any name server, so a
// test that shows a lookup sends nothing off this machine.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// One write per line, with O_APPEND, so lines of several processes and
// threads never mix.
void record(const char* kind, const char* what) {
  const char* path = std::getenv("VELMORA_TEST_NETWORK_LOG");
  if (path == nullptr)
    return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  char line[512];
  const int size =
      std::snprintf(line, sizeof line, "%d %s %s\n", int(getpid()), kind, what ? what : "");
  if (size > 0) {
    const auto length = static_cast<size_t>(size);
    (void)!write(fd, line, length < sizeof line ? length : sizeof line - 1);
  }
  close(fd);
}

// "ADDR:PORT" for an internet address; false for any other kind (a local
// socket: the display, the buses).
bool describe(const sockaddr* address, char* out, size_t size) {
  if (address == nullptr)
    return false;
  char host[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::snprintf(out, size, "%s:%d", host, ntohs(in->sin_port));
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    std::snprintf(out, size, "[%s]:%d", host, ntohs(in->sin6_port));
    return true;
  }
  return false;
}

void recordAddress(const char* kind, const sockaddr* address) {
  char text[INET6_ADDRSTRLEN + 16];
  if (describe(address, text, sizeof text))
    record(kind, text);
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** result) {
  record("lookup", node);
  *result = nullptr;
  return EAI_NONAME;
}

hostent* gethostbyname(const char* name) {
  record("lookup", name);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

int connect(int fd, const sockaddr* address, socklen_t length) {
  recordAddress("connect", address);
  static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  return real(fd, address, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address,
               socklen_t length) {
  recordAddress("send", address);
  static const auto real =
      next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  return real(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  if (message != nullptr)
    recordAddress("send", static_cast<const sockaddr*>(message->msg_name));
  static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  return real(fd, message, flags);
}

}  // extern "C"
