// Who is at the other end of a TCP connection. Only the kernel can tell, and only of a peer on this host.
#pragma once

#include <sys/types.h>

#include <optional>

/// The user who owns the peer's socket. Nothing for a peer on another host, or one that has closed its end.
std::optional<uid_t> peerOwner(int connection);
