// storegetfile: writes stored entries below a prefix, one or a list of them, and runs the list's shell commands.
#pragma once

int storegetfile(int argc, char** argv);
