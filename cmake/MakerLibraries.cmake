# The maker's own service libraries, from DORV_SDK_DIR (the release build).
# DORV_SDK_DIR is taken as given, even when cross-compiling.
# On Windows each is a DLL with its import library, so the SDK's install step
# can ship the DLLs beside it; elsewhere a plain shared library.
if(DORV_SDK_DIR STREQUAL "")
    message(FATAL_ERROR "KESTRIN_STANDIN_SERVICE is OFF: set DORV_SDK_DIR to the folder with "
                        "the maker's headers and import libraries")
endif()
foreach(_lib DorvMemberWebService DorvNetwork)
    find_library(_kestrin_${_lib}_path NAMES ${_lib} PATHS "${DORV_SDK_DIR}" "${DORV_SDK_DIR}/lib"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    if(WIN32)
        find_file(_kestrin_${_lib}_dll NAMES ${_lib}.dll PATHS "${DORV_SDK_DIR}/bin" "${DORV_SDK_DIR}"
                  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        add_library(${_lib} SHARED IMPORTED)
        set_target_properties(${_lib} PROPERTIES
            IMPORTED_IMPLIB "${_kestrin_${_lib}_path}"
            IMPORTED_LOCATION "${_kestrin_${_lib}_dll}")
    else()
        add_library(${_lib} UNKNOWN IMPORTED)
        set_target_properties(${_lib} PROPERTIES IMPORTED_LOCATION "${_kestrin_${_lib}_path}")
    endif()
    set_target_properties(${_lib} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/src/service")
endforeach()
