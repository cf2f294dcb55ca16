# Runs at install time (included from the install rules of KestrinInstall.cmake).
# The installed copy of a shared library loses its debug information; the build
# tree keeps it as built.
#   RelWithDebInfo:     the debug information goes into NAME.debug, installed
#                       by the DebugInfo component into .debug/ beside the
#                       library; the library keeps a .gnu_debuglink to it (gdb
#                       looks there on its own).
#   Release/MinSizeRel: stripped, no debug file.
#   Debug, other:       installed as built.
# In:
#   KESTRIN_DEBUG_STEP    "strip" (the library's component) or "debug-file" (DebugInfo)
#   KESTRIN_OBJCOPY       objcopy of the toolchain
#   KESTRIN_BUILT         the library in the build tree
#   KESTRIN_DEBUG_FILE    where the build tree keeps NAME.debug
#   KESTRIN_INSTALLED     the installed library ("strip")
#   KESTRIN_DEBUG_DIR     the folder NAME.debug is installed into ("debug-file")

function(_kestrin_objcopy)
    execute_process(COMMAND "${KESTRIN_OBJCOPY}" ${ARGN} RESULT_VARIABLE _result
                    ERROR_VARIABLE _error)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "objcopy ${ARGN} failed: ${_error}")
    endif()
endfunction()

# NAME.debug is made from the built library whenever that is newer, so both
# steps, in either order, use the same file (the debug link carries its CRC).
function(_kestrin_make_debug_file)
    if(NOT EXISTS "${KESTRIN_DEBUG_FILE}" OR "${KESTRIN_BUILT}" IS_NEWER_THAN "${KESTRIN_DEBUG_FILE}")
        get_filename_component(_dir "${KESTRIN_DEBUG_FILE}" DIRECTORY)
        file(MAKE_DIRECTORY "${_dir}")
        _kestrin_objcopy(--only-keep-debug "${KESTRIN_BUILT}" "${KESTRIN_DEBUG_FILE}")
    endif()
endfunction()

if(CMAKE_INSTALL_CONFIG_NAME STREQUAL "RelWithDebInfo")
    _kestrin_make_debug_file()
    if(KESTRIN_DEBUG_STEP STREQUAL "strip")
        message(STATUS "Splitting debug information off: ${KESTRIN_INSTALLED}")
        _kestrin_objcopy(--strip-debug --strip-unneeded
                         "--add-gnu-debuglink=${KESTRIN_DEBUG_FILE}" "${KESTRIN_INSTALLED}")
    else()
        file(INSTALL DESTINATION "${KESTRIN_DEBUG_DIR}" TYPE FILE FILES "${KESTRIN_DEBUG_FILE}")
    endif()
elseif(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$" AND KESTRIN_DEBUG_STEP STREQUAL "strip")
    message(STATUS "Stripping: ${KESTRIN_INSTALLED}")
    _kestrin_objcopy(--strip-unneeded "${KESTRIN_INSTALLED}")
endif()
