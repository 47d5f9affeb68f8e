# Platform branches in one place: how a plug-in finds the host library next
# to it, the file names each platform expects, and which runtimes a module
# brings along. (The host interface version text comes from host/kx.h.)
if(APPLE)
  set(BULBSCATTER_RPATH "@loader_path")
  set(BULBSCATTER_PLUGIN_SUFFIX ".dylib")
elseif(WIN32)
  # A DLL is found beside the module that loads it; there is no run path.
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
      INSTALL_RPATH "${BULBSCATTER_RPATH};${BULBSCATTER_RPATH}/..")
  endif()
  if(NOT WIN32 AND NOT APPLE)
    set(map "${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  endif()
endfunction()

# What every target needs on its platform; called by bulbscatter_defaults.
function(bulbscatter_platform_defaults target)
  get_target_property(type ${target} TYPE)
  if(WIN32 AND type STREQUAL "SHARED_LIBRARY")
    # Windows names a DLL without a prefix (kx.dll); MinGW would add "lib".
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  if(MINGW AND type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    # libgcc, libstdc++ and winpthread linked into each module, so that a
    # module needs nothing but system DLLs and kx.dll: -static makes the
    # compiler driver pick winpthread's archive over its import library.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()
