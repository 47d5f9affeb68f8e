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
endfunction()

# The sampler's numerics: IEEE single precision exactly as written, never a
# fused multiply-add, never fast-math.
function(bulbscatter_strict_float target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise /fp:contract-)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  endif()
endfunction()
