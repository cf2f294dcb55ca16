# With MinGW g++ the Windows install also ships the compiler's runtime DLLs
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) beside the SDK.
# They are linked as DLLs, not statically: Qt5Core.dll and the service DLLs
# import them too, and the SDK hands C++ strings and exceptions to and from
# those DLLs, so the whole process must share one copy of the runtime.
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
install(FILES ${KESTRIN_MINGW_RUNTIME_DLLS} DESTINATION bin)
