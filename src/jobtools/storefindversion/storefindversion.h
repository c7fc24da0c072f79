// storefindversion: says which stored file a path means, seen from a base dentry.
#pragma once

int storefindversion(int argc, char** argv);
