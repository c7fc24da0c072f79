// The DHCP server's entries for our machines, through which they boot from the network. Machine 7 is "machine-00007".
//
// A machine does not depend on its entry: a failure is a warning in syslog, or on standard error for a daemon that
// stays attached. Each call has a connection of its own, so the server may be restarted at any time.
#pragma once

#include <array>

/// Creates the entry. The server refuses if it has one of that name with another address.
void addDhcpHost(int machineID, const std::array<unsigned char, 6>& mac);
void removeDhcpHost(int machineID);
