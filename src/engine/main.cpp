#include "engine/jobfill.h"

int main(int argc, char** argv) { return JobFill().execute(argc, argv); }
