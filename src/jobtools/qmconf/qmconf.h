// qmconf: prints configuration values for shell scripts.
#pragma once

int qmconf(int argc, char** argv);
