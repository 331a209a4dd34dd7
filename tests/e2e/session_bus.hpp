// A D-Bus session bus of the test's own, so that the accessibility bus the
// window's toolkit asks it for (started on demand, with its registry) is
// private too and ends with it.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

class PrivateSessionBus {
 public:
  // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it for this
  // process and what it starts, with the toolkit's accessibility bridge
  // allowed (display_environment.hpp). Call before the toolkit starts. Throws
  // std::runtime_error when the daemon does not start.
  PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus();

  const std::string& address() const { return address_; }

 private:
  pid_t daemon_ = -1;
  std::string address_;
};

}  // namespace e2e
