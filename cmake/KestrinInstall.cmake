# Install layout, the CMake package that hosts find with
# find_package(DorvKestrinMemberServiceSDK CONFIG REQUIRED) and the pkg-config file.
#
# Components (`cmake --install build --component NAME`; all of them by default):
#   Runtime      the SDK's shared library (on Windows the DLL)
#   Development  the header (with its version header), the linker name, the
#                import library and, on Windows, the .def, the CMake
#                package and the pkg-config file
#   StandIn      the stand-in service libraries, beside the SDK
#   DebugInfo    the SDK's and the stand-ins' split-off debug information
#                (RelWithDebInfo builds; see KestrinDebugInfo.cmake)
# A host that runs against the maker's service libraries installs Runtime and
# Development and puts the maker's libraries beside the SDK in their place.
#
# Qt and the service libraries stay private: the package exports the SDK and
# its header-only C++ interface, and neither the CMake package nor the
# pkg-config file names Qt, except for the Qt interface, the component Qt,
# which a Qt host asks for by name.
include(CMakePackageConfigHelpers)

set(KESTRIN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/DorvKestrinMemberServiceSDK")
set(KESTRIN_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS DorvKestrinMemberServiceSDK DorvKestrinMemberServiceSDKCpp
    EXPORT DorvKestrinMemberServiceSDKTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
        NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
)
install(FILES "${PROJECT_SOURCE_DIR}/include/DorvKestrinMemberServiceSDK.h"
    "${PROJECT_SOURCE_DIR}/include/DorvKestrinMemberServiceSDK.hpp"
    "${PROJECT_SOURCE_DIR}/include/DorvKestrinMemberServiceSDKQt.hpp"
    "${KESTRIN_VERSION_HEADER_DIR}/DorvKestrinMemberServiceSDKVersion.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)
# The Qt interface has an export file of its own, read only by a host that asks
# for the component Qt, which names Qt5::Core.
install(TARGETS DorvKestrinMemberServiceSDKQt EXPORT DorvKestrinMemberServiceSDKQtTargets)

# Windows: the DLL's export table beside its import library, for toolchains
# that make their own import library from it (lib.exe /def:).
if(WIN32)
    install(FILES "${PROJECT_SOURCE_DIR}/abi/DorvKestrinMemberServiceSDK.def"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
endif()

# The stand-in libraries go beside the SDK, which finds them by its RUNPATH.
# They are no part of the exported package: a host never links them.
if(KESTRIN_STANDIN_SERVICE)
    install(TARGETS DorvMemberWebService DorvNetwork
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT StandIn
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT StandIn
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT StandIn
    )
endif()

# Installed ELF libraries lose their debug information (split off or stripped,
# by build type); the build tree keeps it.
function(kestrin_install_debug_info target component)
    if(WIN32 OR APPLE OR NOT CMAKE_OBJCOPY)
        return()
    endif()
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(_libdir "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}")
    else()
        set(_libdir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    set(_setup "
        set(KESTRIN_OBJCOPY \"${CMAKE_OBJCOPY}\")
        set(KESTRIN_BUILT \"$<TARGET_FILE:${target}>\")
        set(KESTRIN_DEBUG_FILE \"${PROJECT_BINARY_DIR}/kestrin/debug/$<TARGET_FILE_NAME:${target}>.debug\")
        set(KESTRIN_INSTALLED \"${_libdir}/$<TARGET_FILE_NAME:${target}>\")
        set(KESTRIN_DEBUG_DIR \"${_libdir}/.debug\")")
    install(CODE "${_setup}
        set(KESTRIN_DEBUG_STEP strip)
        include(\"${PROJECT_SOURCE_DIR}/cmake/KestrinDebugInfo.cmake\")"
        COMPONENT ${component})
    install(CODE "${_setup}
        set(KESTRIN_DEBUG_STEP debug-file)
        include(\"${PROJECT_SOURCE_DIR}/cmake/KestrinDebugInfo.cmake\")"
        COMPONENT DebugInfo)
endfunction()

kestrin_install_debug_info(DorvKestrinMemberServiceSDK Runtime)
if(KESTRIN_STANDIN_SERVICE)
    kestrin_install_debug_info(DorvMemberWebService StandIn)
    kestrin_install_debug_info(DorvNetwork StandIn)
endif()

install(EXPORT DorvKestrinMemberServiceSDKTargets
    NAMESPACE Dorv::
    DESTINATION "${KESTRIN_CMAKE_DIR}"
    COMPONENT Development
)
install(EXPORT DorvKestrinMemberServiceSDKQtTargets
    NAMESPACE Dorv::
    DESTINATION "${KESTRIN_CMAKE_DIR}"
    COMPONENT Development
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
    COMPONENT Development
)

# pkg-config: a host links the SDK alone; the SDK finds its own dependencies.
# The paths follow from where the .pc file lies, so the prefix can be moved.
function(kestrin_pc_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
if(IS_ABSOLUTE "${KESTRIN_PKGCONFIG_DIR}")
    set(KESTRIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _kestrin_up "/${KESTRIN_PKGCONFIG_DIR}" "/")
    string(REGEX REPLACE "/$" "" _kestrin_up "${_kestrin_up}")
    set(KESTRIN_PC_PREFIX "\${pcfiledir}/${_kestrin_up}")
endif()
kestrin_pc_path(KESTRIN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kestrin_pc_path(KESTRIN_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/DorvKestrinMemberServiceSDK.pc.in"
               "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDK.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/DorvKestrinMemberServiceSDK.pc"
    DESTINATION "${KESTRIN_PKGCONFIG_DIR}" COMPONENT Development)

# The sample host's source with a CMakeLists.txt that builds it against this
# install, for hosts to start from.
install(FILES "${PROJECT_SOURCE_DIR}/examples/sample_host.c" "${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT Development)
install(FILES "${PROJECT_SOURCE_DIR}/examples/cpp/CMakeLists.txt" "${PROJECT_SOURCE_DIR}/examples/cpp/session.cpp"
    "${PROJECT_SOURCE_DIR}/examples/cpp/qt_session.cpp"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples/cpp" COMPONENT Development)

# On Windows the DLLs the SDK loads go beside it: the service libraries, Qt and
# (with MSVC) the compiler's runtime.
if(WIN32 AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
    install(FILES $<TARGET_RUNTIME_DLLS:DorvKestrinMemberServiceSDK> DESTINATION bin)
    if(MSVC)
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION bin)
        include(InstallRequiredSystemLibraries)
    endif()
endif()
