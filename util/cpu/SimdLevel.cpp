/*
 * Picks the vector instruction level once per process and caches it. The level is the highest one
 * whose full feature set the processor reports, lowered by the KEELWARD_SIMD environment variable
 * when that is set. Of the two, the lower is kept.
 */
#include "util/cpu/SimdLevelInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace keelward {

namespace {

SimdLevel ProcessorLevel() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data that __builtin_cpu_supports reads, so the probes work even if this runs
    // before the runtime's own initialisation.
    __builtin_cpu_init();
#define KEELWARD_HAS(feature) (__builtin_cpu_supports(feature) != 0)
    const bool sse = KEELWARD_HAS("sse2") && KEELWARD_HAS("ssse3") && KEELWARD_HAS("sse4.1") && KEELWARD_HAS("pclmul");
    const bool avx2 = KEELWARD_HAS("avx2") && KEELWARD_HAS("bmi") && KEELWARD_HAS("bmi2");
    const bool avx512 = KEELWARD_HAS("avx512f") && KEELWARD_HAS("avx512bw") && KEELWARD_HAS("avx512vl") &&
                        KEELWARD_HAS("avx512vbmi") && KEELWARD_HAS("avx512vbmi2") && KEELWARD_HAS("avx512vnni") &&
                        KEELWARD_HAS("vpclmulqdq");
#undef KEELWARD_HAS
    // Checked from the bottom up, so a level is reached only when every level below it is
    // complete; AVX-512 features without BMI2, for example, still give kSSE.
    if (!sse) return SimdLevel::kScalar;
    if (!avx2) return SimdLevel::kSSE;
    return avx512 ? SimdLevel::kAVX512 : SimdLevel::kAVX2;
#else
    return SimdLevel::kScalar;
#endif
}

SimdLevel RequestedLevel() {
    const char* value = std::getenv("KEELWARD_SIMD");
    // An unset or unknown value returns the top level, which the std::min in ActiveSimdLevel turns
    // into no limit at all.
    if (value == nullptr) return SimdLevel::kAVX512;
    constexpr struct {
        const char* name;
        SimdLevel level;
    } kNames[] = {{"scalar", SimdLevel::kScalar},
                  {"sse", SimdLevel::kSSE},
                  {"avx2", SimdLevel::kAVX2},
                  {"avx512", SimdLevel::kAVX512}};
    for (const auto& entry : kNames) {
        if (std::strcmp(value, entry.name) == 0) return entry.level;
    }
    return SimdLevel::kAVX512;
}

}  // namespace

SimdLevel ActiveSimdLevel() {
    // A function-local static is initialised once, even with concurrent first calls; std::min
    // works because the enumerators ascend with the level.
    static const SimdLevel sLevel = std::min(ProcessorLevel(), RequestedLevel());
    return sLevel;
}

}  // namespace keelward
