# The integer-power kernel against the C-library rule: per-core iteration
# rates of every build, and whole nodes expanded through the host.
if(BULBSCATTER_FAST_KERNEL)
  add_executable(bulbscatter_fast_bench fast_kernel_bench.cpp bench_support.cpp
    ${PROJECT_SOURCE_DIR}/tests/plugin/reference_sampler.cpp)
  target_include_directories(bulbscatter_fast_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/plugin)
  target_link_libraries(bulbscatter_fast_bench PRIVATE bulbscatter_testable kx::kx
    benchmark::benchmark_main)
  if(WIN32)
    target_link_libraries(bulbscatter_fast_bench PRIVATE psapi)
  endif()
  target_compile_definitions(bulbscatter_fast_bench PRIVATE
    BULBSCATTER_PLUGIN_PATH="$<TARGET_FILE:bulbscatter>")
  add_dependencies(bulbscatter_fast_bench bulbscatter)
  bulbscatter_defaults(bulbscatter_fast_bench)
  bulbscatter_strict_float(bulbscatter_fast_bench)
endif()
