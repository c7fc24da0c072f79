// pathresolve turns a list of a family's paths into the lines that contentload and storegetfile read.
#pragma once

int pathresolve(int argc, char** argv);
