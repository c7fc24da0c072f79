#include "shell/frame/command.h"

int main(int argc, char** argv) { return runShell({argv + 1, argv + argc}); }
