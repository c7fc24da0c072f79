// Moves the test's process, and all that it starts, into a network that has only a loopback interface.
//
// There the fixed ports are free, and a DHCP server can run without root and without being heard by anybody.
// A fixture names it as its first base, so that the service starts inside.
#pragma once

struct PrivateNetwork {
  PrivateNetwork();
};
