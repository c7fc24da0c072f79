// contentload: completes a job's contents from seed files with all that those need, and prints the script for it.
#pragma once

int contentload(int argc, char** argv);
