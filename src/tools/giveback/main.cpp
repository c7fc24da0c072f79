/*
 * Runs giveBack through tool::runClient, whose result becomes the program's exit status.
 */
#include "common/options/tool.h"
#include "tools/giveback/give_back.h"

int main(int argc, char** argv) { return tool::runClient(argc, argv, giveBack); }
