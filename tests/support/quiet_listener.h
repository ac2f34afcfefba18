// A TCP port on 127.0.0.1 that listens and tells whether anyone connected:
// proof that a URL given as an input was not fetched (a refused connection
// proves nothing, as nothing listened).
#pragma once

#include <string>

namespace testing_support {

class QuietListener {
 public:
  QuietListener();
  ~QuietListener();
  QuietListener(const QuietListener &) = delete;
  QuietListener &operator=(const QuietListener &) = delete;

  bool listening() const { return fd_ >= 0; }
  // http://127.0.0.1:<port>/<name>
  std::string url(const std::string &name) const;
  // Whether a connection has been made to the port so far.
  bool contacted() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
