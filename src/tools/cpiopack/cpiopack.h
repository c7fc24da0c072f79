// cpiopack packs the files of one list that a second list does not name into a compressed cpio archive.
#pragma once

int cpiopack(int argc, char** argv);
