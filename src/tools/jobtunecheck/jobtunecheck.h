// jobtunecheck tells by its status whether two jobs agree on the settings that make a cached build unusable.
#pragma once

int jobtunecheck(int argc, char** argv);
