#pragma once
// Compiles the functions between PRAVIK_AVX512_BEGIN and PRAVIK_AVX512_END for AVX-512 whatever
// the build's target; they are called only where the machine has it (__builtin_cpu_supports).
#if defined(__clang__)
#define PRAVIK_AVX512_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define PRAVIK_AVX512_END _Pragma("clang attribute pop")
#else
#define PRAVIK_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define PRAVIK_AVX512_END _Pragma("GCC pop_options")
#endif

// Whether this machine runs AVX-512 code (asked once).
inline bool avx512_available() {
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}
