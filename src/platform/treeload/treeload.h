// treeload stores a directory tree, or the listed part of one, as one package of a family. It is all or nothing.
#pragma once

int treeload(int argc, char** argv);
