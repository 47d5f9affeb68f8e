# kxrun's outputs against the expansion that feeds them: PLY export and the
# PNG preview at gridsize 200 and 400. Included by bench/CMakeLists.txt.
if(TARGET kxrun_core AND TARGET bulbscatter)
  add_executable(kxrun_export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_link_libraries(kxrun_export_bench PRIVATE kxrun_core kx::kx benchmark::benchmark)
  target_compile_definitions(kxrun_export_bench PRIVATE
    BULBSCATTER_PLUGIN_PATH="$<TARGET_FILE:bulbscatter>")
  add_dependencies(kxrun_export_bench bulbscatter)
  bulbscatter_defaults(kxrun_export_bench)
endif()
