#pragma once

// The vector instructions that the byte loops of this folder may use beyond the build's own
// baseline, each in functions of their own target (GCC's and Clang's target attributes) and only
// on processors that have them. Other compilers and processors take the loops without them.

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define SIGNUP_VECTOR_SSSE3 1
// GCC for 64-bit Windows keeps the stack aligned to 16 bytes but may still spill a 32-byte
// vector there with an aligned move, which faults: no 32-byte vectors in that build. (A question
// about what this compiler may emit for its target, answered at build time: the one test of the
// platform outside runtime/platform.h.)
#if !(defined(_WIN32) && !defined(__clang__))
#define SIGNUP_VECTOR_AVX2 1
#endif
#endif

namespace signup::isa {

inline bool hasSsse3()
{
#ifdef SIGNUP_VECTOR_SSSE3
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// Also false where the system does not save the 32-byte registers.
inline bool hasAvx2()
{
#ifdef SIGNUP_VECTOR_AVX2
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

} // namespace signup::isa
