// ocparent gives each of a family's Windows optional components the parent that the harvester's shortcuts file names.
#pragma once

int processShortCuts(int argc, char** argv);
