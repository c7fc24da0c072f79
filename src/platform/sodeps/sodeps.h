// sodeps: lists the loaders and shared objects that stored programs need, with every link on the way to them.
#pragma once

int sodeps(int argc, char** argv);
