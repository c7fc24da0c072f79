// Moves the test's process, and all that it starts, into a network of its own: a loopback interface, and the Ethernet
// interface "nodes" (192.0.2.1/24), which leads nowhere.
//
// There the fixed ports are free, and a DHCP server can run without root and without being heard by anybody. Anybody
// but root needs a user namespace for it, and the test is skipped where there is none; a program of such tests is made
// with qm_test(... OR_AS_ROOT), which runs it as root there where sudo allows (support/root.h).
// A fixture names it as its first base, so that the service starts inside.
#pragma once

struct PrivateNetwork {
  PrivateNetwork();
};
