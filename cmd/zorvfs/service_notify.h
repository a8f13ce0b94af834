// Tells a service manager where zorvfs stands, by systemd's notify protocol:
// one datagram of "NAME=value" lines to the socket NOTIFY_SOCKET names.
// Where it is unset (not started as a Type=notify service) nothing is sent.
#pragma once

#include <string_view>

namespace zorv {

// Sends state ("READY=1", "STOPPING=1"); a manager that is not listening
// is no failure of ours.
void NotifyServiceManager(std::string_view state);

}  // namespace zorv
