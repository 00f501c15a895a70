// The halving filter's AVX-512 kernel: eight pairs per register, fused.

#include "engine/sampling/ZoneHalving.h"
#include "engine/sampling/ZoneKernels.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX512F__
  #error "built without the AVX-512 flags it needs"
 #endif

namespace tovra::halving
{
void halveAvx512 (const float* first, int count, float* out, const double* halfCentre) noexcept
{
    halveRun<simd::F64x8> (first, count, out, halfCentre);
}
} // namespace tovra::halving
#endif
