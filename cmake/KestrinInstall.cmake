# Install layout, the CMake package that hosts find with
# find_package(DorvKestrinMemberServiceSDK CONFIG REQUIRED) and the pkg-config file.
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

# pkg-config: a host links the SDK alone; the SDK finds its own dependencies.
configure_file("${PROJECT_SOURCE_DIR}/cmake/DorvKestrinMemberServiceSDK.pc.in"
               "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDK.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDK.pc" DESTINATION lib/pkgconfig)

# On Windows the DLLs the SDK loads go beside it: the service libraries, Qt and
# (with MSVC) the compiler's runtime.
if(WIN32 AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
    install(FILES $<TARGET_RUNTIME_DLLS:DorvKestrinMemberServiceSDK> DESTINATION bin)
    if(MSVC)
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION bin)
        include(InstallRequiredSystemLibraries)
    endif()
endif()
