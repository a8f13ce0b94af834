/*
 * Sends one datagram to the Unix socket that NOTIFY_SOCKET names and returns quietly on every
 * failure.
 */
#include "cmd/zorvfs/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "util.h"

namespace zorv {

void NotifyServiceManager(std::string_view state) {
  std::string path = EnvOrEmpty("NOTIFY_SOCKET");
  sockaddr_un address{};
  // A path, or "@" for a name in the abstract namespace (sd_notify(3)).
  if (path.empty() || (path[0] != '/' && path[0] != '@') || path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Counts the name's own bytes only: in an abstract name trailing zeros would be part of it and
  // name another socket. "@ab" gives the offset of sun_path plus 3.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  [[maybe_unused]] ssize_t sent =
      sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
}

}  // namespace zorv
