# The integer-power kernel's sources, added to bulbscatter_kernel_and_points:
# the run-time dispatch, the scalar reference and, on x86-64 with GCC or
# Clang, one build of the vector kernel per instruction set.
target_sources(bulbscatter_kernel_and_points PRIVATE
  fast_kernel_dispatch.cpp fast_kernel_scalar.cpp)
target_compile_definitions(bulbscatter_kernel_and_points PUBLIC BULBSCATTER_FAST_KERNEL=1)

# Vector builds need GCC-style vector types and x86 intrinsics; elsewhere
# (MSVC, other processors) the scalar build does the work.
option(BULBSCATTER_FAST_KERNEL_AVX "Include the AVX2 and AVX-512 builds of the integer-power kernel" ON)
if(MSVC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
   OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  return()
endif()

set(fast_kernel_builds "sse2 4 -msse2")
set(fast_avx_flags "")
# What this toolchain can build of the option: the cache entry stays as the
# user set it.
set(fast_kernel_avx ${BULBSCATTER_FAST_KERNEL_AVX})
if(fast_kernel_avx AND MINGW)
  # 64-bit MinGW cannot align the stack to 32 bytes (GCC bug 54412): have
  # the assembler turn aligned vector moves into unaligned ones, or leave
  # the AVX builds out when it cannot.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-Wa,-muse-unaligned-vector-move" BULBSCATTER_HAVE_UNALIGNED_VECTOR_MOVE)
  if(BULBSCATTER_HAVE_UNALIGNED_VECTOR_MOVE)
    set(fast_avx_flags "-Wa,-muse-unaligned-vector-move")
  else()
    message(STATUS "bulbscatter: the assembler cannot make vector moves unaligned; "
                   "the integer-power kernel is built without AVX")
    set(fast_kernel_avx OFF)
  endif()
endif()
target_compile_definitions(bulbscatter_kernel_and_points PUBLIC BULBSCATTER_FAST_KERNEL_X86=1)
if(fast_kernel_avx)
  # No -mfma: every build must round as the scalar one does.
  list(APPEND fast_kernel_builds "avx2 8 -mavx2 ${fast_avx_flags}"
                                 "avx512 16 -mavx512f ${fast_avx_flags}")
  target_compile_definitions(bulbscatter_kernel_and_points PUBLIC BULBSCATTER_FAST_KERNEL_AVX=1)
endif()

# One object per instruction set from the one vector source, the target
# flag on that object alone.
foreach(build IN LISTS fast_kernel_builds)
  separate_arguments(build)
  list(POP_FRONT build isa width)
  set(lib bulbscatter_fast_${isa})
  add_library(${lib} OBJECT fast_kernel_vector.cpp)
  target_compile_definitions(${lib} PRIVATE FAST_KERNEL_WIDTH=${width})
  target_compile_options(${lib} PRIVATE ${build})
  set_target_properties(${lib} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  bulbscatter_defaults(${lib})
  bulbscatter_strict_float(${lib})
  target_sources(bulbscatter_kernel_and_points PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
