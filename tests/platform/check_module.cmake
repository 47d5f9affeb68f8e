# Reads a built plug-in's export and import tables and fails unless it
# exports exactly NodeLoader and loads the host library at load time
# (on ELF systems through a run path relative to itself).
#
#   cmake -DMODULE=path -DFORMAT=elf|pe -DNM=nm -DOBJDUMP=objdump
#         -DHOST_LIBRARY=name -P check_module.cmake
foreach(var MODULE FORMAT OBJDUMP HOST_LIBRARY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_module: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}: ${err}")
endif()

if(FORMAT STREQUAL "elf")
  # Every defined dynamic symbol, hidden or not, as "name type value size".
  execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${MODULE}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    list(APPEND exports "${name}")
  endforeach()
  # ...and finds it beside itself, wherever the two are installed.
  if(NOT table MATCHES "(RUNPATH|RPATH) +[^\n]*\\$ORIGIN")
    message(FATAL_ERROR "${MODULE} has no run path with $ORIGIN")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" imports "${table}")
  if(NOT imports MATCHES "NEEDED +${HOST_LIBRARY}")
    message(FATAL_ERROR "${MODULE} does not load ${HOST_LIBRARY}; it needs: ${imports}")
  endif()
elseif(FORMAT STREQUAL "pe")
  # Export names follow "[Ordinal/Name Pointer] Table" as "[   0] Name".
  set(exports "")
  string(FIND "${table}" "[Ordinal/Name Pointer] Table" at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${table}" ${at} -1 rest)
    string(REGEX MATCHALL "\n[ \t]*\\[[ 0-9]+\\] [^\n]+" entries "${rest}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\n[ \t]*\\[[ 0-9]+\\] " "" name "${entry}")
      list(APPEND exports "${name}")
    endforeach()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
  string(TOLOWER "${imports}" imports)
  string(TOLOWER "DLL Name: ${HOST_LIBRARY}" wanted)
  if(NOT imports MATCHES "${wanted}")
    message(FATAL_ERROR "${MODULE} does not import ${HOST_LIBRARY}; it imports: ${imports}")
  endif()
else()
  message(FATAL_ERROR "check_module: FORMAT must be elf or pe, not ${FORMAT}")
endif()

if(NOT exports STREQUAL "NodeLoader")
  message(FATAL_ERROR "${MODULE} must export exactly NodeLoader; it exports: ${exports}")
endif()
message(STATUS "${MODULE}: exports NodeLoader only, loads ${HOST_LIBRARY}")
