// velkaqm replaces a family's package exclusions by those that a system-type module decides on, and lists both.
#pragma once

int velkaqm(int argc, char** argv);
