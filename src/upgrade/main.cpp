#include "upgrade/driver.h"

int main(int /*argc*/, char** argv) { return runUpgrade(argv[0]); }
