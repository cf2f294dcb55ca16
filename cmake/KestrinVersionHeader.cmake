# The public header's version macros: DorvKestrinMemberServiceSDKVersion.h,
# written from the project's version into the build tree and installed beside
# DorvKestrinMemberServiceSDK.h, which includes it.
# Sets KESTRIN_PUBLIC_INCLUDE_DIRS: the folders a target of this tree that
# includes the public header needs.
foreach(_part MINOR PATCH)
    if(PROJECT_VERSION_${_part} GREATER 99)
        # DORV_KESTRIN_VERSION_NUMBER gives each of them two decimal digits.
        message(FATAL_ERROR "The ${_part} version (${PROJECT_VERSION_${_part}}) must be at most 99")
    endif()
endforeach()
math(EXPR KESTRIN_VERSION_NUMBER
     "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
set(KESTRIN_VERSION_HEADER_DIR "${PROJECT_BINARY_DIR}/kestrin/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/DorvKestrinMemberServiceSDKVersion.h.in"
               "${KESTRIN_VERSION_HEADER_DIR}/DorvKestrinMemberServiceSDKVersion.h" @ONLY)
set(KESTRIN_PUBLIC_INCLUDE_DIRS "${PROJECT_SOURCE_DIR}/include" "${KESTRIN_VERSION_HEADER_DIR}")
