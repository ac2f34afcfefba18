// The kernel completes a connection to a listening socket without accept:
// a pending one shows that someone connected.
#include "support/quiet_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

QuietListener::QuietListener() {
  // Non-blocking, so that accept in contacted() returns at once when no connection is pending
  // instead of waiting for one.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so bind picks a free port, which getsockname then reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
    close(fd);
    return;
  }
  // fd_ is set only after every step succeeded, so listening() is false on any failure.
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
}

QuietListener::~QuietListener() {
  if (fd_ >= 0) close(fd_);
}

std::string QuietListener::url(const std::string &name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

bool QuietListener::contacted() const {
  // Each call takes and closes one pending connection.
  int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  close(client);
  return true;
}

}  // namespace testing_support
