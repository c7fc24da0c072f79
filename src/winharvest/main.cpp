#include "winharvest/harvester.h"

int main(int argc, char** argv) { return runHarvester({argv + 1, argv + argc}); }
