// storegetreqlist: lists the stored files that programs, scripts and texts name.
#pragma once

int storegetreqlist(int argc, char** argv);
