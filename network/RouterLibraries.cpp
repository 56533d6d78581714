// The router's libraries by the sonames they had when the program was built.
#include "network/RouterLibraries.h"

const LazyLibrary& natPmpLibrary() {
    static const LazyLibrary library(ZABRELL_NATPMP_SONAME);
    return library;
}

const LazyLibrary& miniUpnpLibrary() {
    static const LazyLibrary library(ZABRELL_MINIUPNPC_SONAME);
    return library;
}
