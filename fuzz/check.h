#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run with a crash, which libFuzzer keeps as a finding.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}
