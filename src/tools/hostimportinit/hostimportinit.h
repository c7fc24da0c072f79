// hostimportinit prepares a repository, once, for live import: a family of its own, and a recipe on it.
#pragma once

int hostimportinit(int argc, char** argv);
