// The transfer functions that qmvm exports to libvimclient, on libcurl.
#pragma once

#include "virtual-manager/vimclient/transfer.h"

/// How far a transfer is. The last half percent counts as done, and a transfer of nothing stays at 0.
float percentSent(double total, double sent);
