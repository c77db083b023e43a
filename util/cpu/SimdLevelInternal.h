// The vector instruction level the library's checksum, Base64, transcoding and block
// routines run at, chosen once per process. Private to the utility library, its tests
// and benchmarks: the routines pick their level themselves, so users never need it.
#pragma once

#include <keelward/Base.h>

namespace keelward {

// Each level includes the ones below it. A processor that lacks any feature of a
// level runs at the level below.
//  - kSSE: SSE2, SSSE3, SSE4.1 and PCLMULQDQ.
//  - kAVX2: AVX2, BMI1 and BMI2.
//  - kAVX512: AVX-512 F, BW, VL, VBMI, VBMI2 and VNNI, and VPCLMULQDQ.
enum class SimdLevel : UInt8 { kScalar = 0, kSSE = 1, kAVX2 = 2, kAVX512 = 3 };

// The highest level the processor has, lowered to the value of the environment
// variable KEELWARD_SIMD ("scalar", "sse", "avx2" or "avx512") when that is set;
// an unknown value lowers nothing. Decided on the first call and fixed from then on.
// Always kScalar on processors other than x86.
SimdLevel ActiveSimdLevel();

}  // namespace keelward
