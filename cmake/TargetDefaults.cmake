# Per-target settings shared by every target of the project: language
# level, warnings and the sanitizers chosen at configure time.
function(bulbscatter_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  endif()
  if(BULBSCATTER_SANITIZE AND NOT MSVC)
    target_compile_options(${target} PRIVATE -fsanitize=${BULBSCATTER_SANITIZE} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${BULBSCATTER_SANITIZE})
  endif()
  bulbscatter_platform_defaults(${target})
endfunction()

# The sampler's numerics: IEEE single precision exactly as written, never a
# fused multiply-add, never fast-math.
function(bulbscatter_strict_float target)
  if(MSVC)
    # From 19.30 on, /fp:precise forms no contractions unless /fp:contract
    # asks for them; older compilers may fuse under /arch:AVX2, and only
    # /fp:strict keeps them from it.
    target_compile_options(${target} PRIVATE
      $<IF:$<VERSION_LESS:$<CXX_COMPILER_VERSION>,19.30>,/fp:strict,/fp:precise>)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  endif()
endfunction()
