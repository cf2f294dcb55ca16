# With MinGW g++ the Windows install also ships the compiler's runtime DLLs
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) beside the SDK.
# They are linked as DLLs, not statically: Qt5Core.dll and the service DLLs
# import them too, and the SDK hands C++ strings and exceptions to and from
# those DLLs, so the whole process must share one copy of the runtime.
# On Windows each of the project's DLLs also carries a version resource, on
# Linux the SDK's shared object a version note.

include("${CMAKE_CURRENT_LIST_DIR}/KestrinVersionInfo.cmake")
foreach(_kestrin_described
        "DorvKestrinMemberServiceSDK|Member account service SDK: a C interface for desktop hosts"
        "DorvMemberWebService|Member web service (stand-in)"
        "DorvNetwork|Network and proxy service (stand-in)")
    string(REPLACE "|" ";" _kestrin_described "${_kestrin_described}")
    list(GET _kestrin_described 0 _kestrin_target)
    list(GET _kestrin_described 1 _kestrin_description)
    if(TARGET ${_kestrin_target})
        kestrin_version_info(${_kestrin_target} "${_kestrin_description}")
    endif()
endforeach()
# On Linux the SDK's shared object carries its version in an ELF note.
if(TARGET DorvKestrinMemberServiceSDK)
    kestrin_version_note(DorvKestrinMemberServiceSDK)
endif()

if(NOT (WIN32 AND MINGW))
    return()
endif()

set(KESTRIN_MINGW_RUNTIME_DLLS "")
foreach(_kestrin_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_kestrin_dll}
                    OUTPUT_VARIABLE _kestrin_dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_kestrin_dll_path}" OR NOT EXISTS "${_kestrin_dll_path}")
        # Debian keeps libwinpthread-1.dll beside the target's import libraries.
        find_file(_kestrin_dll_path_found ${_kestrin_dll}
                  PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES lib bin NO_DEFAULT_PATH)
        set(_kestrin_dll_path "${_kestrin_dll_path_found}")
        unset(_kestrin_dll_path_found CACHE)
    endif()
    if(NOT EXISTS "${_kestrin_dll_path}")
        message(FATAL_ERROR "The MinGW runtime DLL ${_kestrin_dll} was not found")
    endif()
    get_filename_component(_kestrin_dll_path "${_kestrin_dll_path}" REALPATH)
    list(APPEND KESTRIN_MINGW_RUNTIME_DLLS "${_kestrin_dll_path}")
endforeach()
# Installed stripped: Debian ships libstdc++-6.dll with its symbol tables
# (23 MB, 2 MB without); the code is the same.
if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip tool for the MinGW runtime DLLs (CMAKE_STRIP)")
endif()
set(_kestrin_stripped_dir "${PROJECT_BINARY_DIR}/kestrin/runtime")
set(_kestrin_stripped_dlls "")
foreach(_kestrin_dll_path IN LISTS KESTRIN_MINGW_RUNTIME_DLLS)
    get_filename_component(_kestrin_dll "${_kestrin_dll_path}" NAME)
    add_custom_command(OUTPUT "${_kestrin_stripped_dir}/${_kestrin_dll}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_kestrin_stripped_dir}"
        COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${_kestrin_stripped_dir}/${_kestrin_dll}"
                "${_kestrin_dll_path}"
        DEPENDS "${_kestrin_dll_path}"
        COMMENT "Stripping ${_kestrin_dll}" VERBATIM)
    list(APPEND _kestrin_stripped_dlls "${_kestrin_stripped_dir}/${_kestrin_dll}")
endforeach()
add_custom_target(DorvKestrinMinGWRuntime ALL DEPENDS ${_kestrin_stripped_dlls})
install(FILES ${_kestrin_stripped_dlls} DESTINATION bin)
