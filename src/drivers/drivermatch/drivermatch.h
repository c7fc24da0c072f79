// drivermatch: prints the kernel modules that a machine's PCI devices need, each after those that it depends on.
#pragma once

int drivermatch(int argc, char** argv);
