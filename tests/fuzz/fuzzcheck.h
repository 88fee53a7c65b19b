#pragma once

// How every fuzz target reports a broken invariant: the way libFuzzer expects a crash.
// Plain C++, for the targets that need no Qt as well.

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "==fuzz== invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

} // namespace fuzzing
