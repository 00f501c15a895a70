# Each instruction set's kernels sit in files of their own, named after the set (VoiceFilterAvx512.cpp)
# and built with its flags; the algorithm's file calls them only once the level in force has the
# set (engine/Simd.h). SSE2 is the x86-64 baseline and needs none. Elsewhere the files are empty.
file(GLOB_RECURSE TOVRA42_KERNELS_SSE2 CONFIGURE_DEPENDS engine/*Sse2.cpp)
file(GLOB_RECURSE TOVRA42_KERNELS_AVX CONFIGURE_DEPENDS engine/*Avx.cpp)
file(GLOB_RECURSE TOVRA42_KERNELS_AVX2 CONFIGURE_DEPENDS engine/*Avx2.cpp)
file(GLOB_RECURSE TOVRA42_KERNELS_AVX512 CONFIGURE_DEPENDS engine/*Avx512.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_property(SOURCE ${TOVRA42_KERNELS_AVX} APPEND PROPERTY COMPILE_OPTIONS -mavx)
    # The avx2 level comes with fma (engine/Simd.h).
    set_property(SOURCE ${TOVRA42_KERNELS_AVX2} APPEND PROPERTY COMPILE_OPTIONS -mavx2 -mfma)
    set_property(SOURCE ${TOVRA42_KERNELS_AVX512} APPEND PROPERTY COMPILE_OPTIONS -mavx512f)
endif()
# The voice filter's and the drive's wide forms and the sample reader's planned walks must give
# their scalar twins' values to the bit, so the compiler may not fuse their multiplies and adds
# where the instruction set allows it (the reader's fused tap sums ask for it in so many words).
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/engine/voice/VoiceFilter.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/engine/voice/Saturator.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/engine/sampling/SampleReader.cpp
                    ${TOVRA42_KERNELS_SSE2} ${TOVRA42_KERNELS_AVX} ${TOVRA42_KERNELS_AVX2} ${TOVRA42_KERNELS_AVX512}
             APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)
