// familyfilenames writes the paths of all files of a family, in lower case, into a file.
#pragma once

int familyfilenames(int argc, char** argv);
