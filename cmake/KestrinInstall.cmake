# Install layout and the CMake package that hosts find with
# find_package(DorvKestrinMemberServiceSDK CONFIG REQUIRED).
include(CMakePackageConfigHelpers)

set(KESTRIN_CMAKE_DIR "lib/cmake/DorvKestrinMemberServiceSDK")

install(TARGETS DorvKestrinMemberServiceSDK
    EXPORT DorvKestrinMemberServiceSDKTargets
    LIBRARY DESTINATION lib
    ARCHIVE DESTINATION lib
    RUNTIME DESTINATION bin
    INCLUDES DESTINATION include
)
# The stand-in libraries go beside the SDK, which finds them by its RUNPATH.
if(KESTRIN_STANDIN_SERVICE)
    install(TARGETS DorvMemberWebService DorvNetwork
        EXPORT DorvKestrinMemberServiceSDKTargets
        LIBRARY DESTINATION lib
        ARCHIVE DESTINATION lib
        RUNTIME DESTINATION bin
    )
endif()
install(FILES "${PROJECT_SOURCE_DIR}/include/DorvKestrinMemberServiceSDK.h" DESTINATION include)
install(EXPORT DorvKestrinMemberServiceSDKTargets
    NAMESPACE Dorv::
    DESTINATION "${KESTRIN_CMAKE_DIR}"
)
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/DorvKestrinMemberServiceSDKConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDKConfig.cmake"
    INSTALL_DESTINATION "${KESTRIN_CMAKE_DIR}"
)
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDKConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion
)
install(FILES
    "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDKConfig.cmake"
    "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDKConfigVersion.cmake"
    DESTINATION "${KESTRIN_CMAKE_DIR}"
)
