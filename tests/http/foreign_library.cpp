// A shared library that is not the HTTP module: it has no entry point.
extern "C" int kavrivpn_unrelated_function() { return 1; }
