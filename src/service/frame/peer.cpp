#include "service/frame/peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/files.h"

namespace {

/// One end of a connection, in network byte order. The two ends of one connection may be sockets of different
/// families, so an IPv4 address is always held in its IPv6 form.
struct Endpoint {
  Endpoint(int family, const void* bytes, in_port_t port) : port(port) {
    if (family == AF_INET) {
      address[2] = htonl(0xFFFF);
      std::memcpy(&address[3], bytes, sizeof(in_addr));
    } else {
      std::memcpy(address.data(), bytes, sizeof(in6_addr));
    }
  }

  bool isIPv4() const { return address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF); }
  bool operator==(const Endpoint&) const = default;

  std::array<std::uint32_t, 4> address{};
  in_port_t port;
};

std::optional<Endpoint> endpoint(int connection, decltype(&::getsockname) getName) {
  union {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } name{};
  socklen_t size = sizeof name;
  if (getName(connection, &name.any, &size) != 0) return std::nullopt;
  if (name.any.sa_family == AF_INET) return Endpoint(AF_INET, &name.v4.sin_addr, name.v4.sin_port);
  if (name.any.sa_family == AF_INET6) return Endpoint(AF_INET6, &name.v6.sin6_addr, name.v6.sin6_port);
  return std::nullopt;
}

/// The socket that would get a packet from `to` to `from`.
std::optional<inet_diag_msg> findSocket(const Endpoint& from, const Endpoint& to) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } question{};
  question.header.nlmsg_len = sizeof question;
  question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.header.nlmsg_flags = NLM_F_REQUEST;
  question.body.sdiag_family = AF_INET6;
  question.body.sdiag_protocol = IPPROTO_TCP;
  question.body.idiag_states = ~0U;
  inet_diag_sockid& id = question.body.id;
  id.idiag_sport = from.port;
  id.idiag_dport = to.port;
  std::ranges::fill(id.idiag_cookie, INET_DIAG_NOCOOKIE);
  if (from.isIPv4()) {
    question.body.sdiag_family = AF_INET;
    id.idiag_src[0] = from.address.back();
    id.idiag_dst[0] = to.address.back();
  } else {
    std::ranges::copy(from.address, id.idiag_src);
    std::ranges::copy(to.address, id.idiag_dst);
  }

  struct {
    nlmsghdr header;
    inet_diag_msg body;
  } answer{};
  const FileDescriptor kernel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  // The answer is queued before `send` returns.
  const bool answered = kernel && ::send(kernel.get(), &question, sizeof question, 0) == sizeof question &&
                        ::recv(kernel.get(), &answer, sizeof answer, MSG_DONTWAIT) == sizeof answer;
  if (!answered || answer.header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  return answer.body;
}

}  // namespace

std::optional<uid_t> peerOwner(int connection) {
  const auto ours = endpoint(connection, ::getsockname);
  const auto theirs = endpoint(connection, ::getpeername);
  if (!ours || !theirs) return std::nullopt;
  const auto found = findSocket(*theirs, *ours);
  if (!found) return std::nullopt;

  // Without such a connection the kernel may offer a listener on the peer's port. And a socket that its owner has
  // closed lingers without an inode, as if it were root's.
  const inet_diag_sockid& id = found->id;
  const bool isPeer = Endpoint(found->idiag_family, id.idiag_src, id.idiag_sport) == *theirs &&
                      Endpoint(found->idiag_family, id.idiag_dst, id.idiag_dport) == *ours;
  if (!isPeer || found->idiag_inode == 0) return std::nullopt;
  return found->idiag_uid;
}
