// The drive's AVX kernel: log cosh four values per register.

#include "engine/voice/SaturatorKernels.h"
#include "engine/voice/SaturatorSteps.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX__
  #error "built without the AVX flags it needs"
 #endif

namespace tovra::drive
{
int logCoshesAvx (const double* v, double* out, int pairs) noexcept
{
    int j = 0;
    for (; j + 4 <= pairs; j += 4)
        logCoshes<simd::F64x4, 2> (v + 2 * j, out + 2 * j);
    return j;
}
} // namespace tovra::drive
#endif
