// The halving filter's AVX2 kernel: four pairs per register, fused.

#include "engine/sampling/ZoneHalving.h"
#include "engine/sampling/ZoneKernels.h"

#if TOVRA_SIMD_X86
 #if ! defined(__AVX2__) || ! defined(__FMA__)
  #error "built without the AVX2 and FMA flags it needs"
 #endif

namespace tovra::halving
{
void halveAvx2 (const float* first, int count, float* out, const double* halfCentre) noexcept
{
    halveRun<simd::F64x4> (first, count, out, halfCentre);
}
} // namespace tovra::halving
#endif
