# Platform branches in one place: how a plug-in finds the host library next
# to it, and the file names each platform expects.
if(APPLE)
  set(BULBSCATTER_RPATH "@loader_path")
  set(BULBSCATTER_PLUGIN_SUFFIX ".dylib")
elseif(WIN32)
  set(BULBSCATTER_RPATH "")
  set(BULBSCATTER_PLUGIN_SUFFIX ".dll")
else()
  set(BULBSCATTER_RPATH "$ORIGIN")
  set(BULBSCATTER_PLUGIN_SUFFIX ".so")
endif()

# A plug-in module: no lib prefix, the platform's suffix, only the symbols
# marked for export visible, and the host library found beside it.
function(bulbscatter_plugin target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX "${BULBSCATTER_PLUGIN_SUFFIX}"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(BULBSCATTER_RPATH)
    set_target_properties(${target} PROPERTIES
      BUILD_RPATH "${BULBSCATTER_RPATH}"
      INSTALL_RPATH "${BULBSCATTER_RPATH}")
  endif()
endfunction()
