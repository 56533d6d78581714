// RouterLibraries: the libraries that ask the home router, opened when the program first asks it.
#pragma once

#include "loading/LazyLibrary.h"

// libnatpmp, which asks it over NAT-PMP, and libminiupnpc, over UPnP IGD.
const LazyLibrary& natPmpLibrary();
const LazyLibrary& miniUpnpLibrary();
