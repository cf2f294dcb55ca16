# Flags of the tree's own targets, given to each target (never through the
# global CMAKE_<LANG>_FLAGS): the warnings, always, and the instrumented builds
# chosen at configure time:
#   KESTRIN_SANITIZE   "", "address,undefined" or "thread": every target of the
#                      tree, C and C++ alike, is compiled and linked with it.
#   KESTRIN_COVERAGE   the SDK's own code is compiled with --coverage (GCC), and
#                      whatever links it takes the profiling runtime.
# Included before the targets exist (the subfolders test the options); the
# flags reach the targets through kestrin_instrument_targets(), called once at
# the end of the top-level CMakeLists.txt.

set(KESTRIN_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address,undefined or thread")
set_property(CACHE KESTRIN_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(KESTRIN_COVERAGE "Build the SDK's code with --coverage (GCC only)" OFF)

if(NOT KESTRIN_SANITIZE MATCHES "^(|address,undefined|thread)$")
    message(FATAL_ERROR "KESTRIN_SANITIZE is \"${KESTRIN_SANITIZE}\"; "
                        "expected empty, address,undefined or thread")
endif()
if(KESTRIN_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID MATCHES "^(Clang|GNU)$")
    message(FATAL_ERROR "KESTRIN_SANITIZE needs clang or GCC")
endif()
if(KESTRIN_COVERAGE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "KESTRIN_COVERAGE needs GCC (the coverage stage reads gcov's data)")
endif()

if(MSVC)
    set(_kestrin_warnings /W4)
else()
    set(_kestrin_warnings -Wall -Wextra)
endif()

set(_kestrin_sanitize_compile "")
set(_kestrin_sanitize_link "")
set(_kestrin_sanitize_exe_link "")
if(KESTRIN_SANITIZE)
    set(_kestrin_sanitize_compile -fsanitize=${KESTRIN_SANITIZE} -fno-omit-frame-pointer)
    set(_kestrin_sanitize_link -fsanitize=${KESTRIN_SANITIZE})
    if(KESTRIN_SANITIZE MATCHES "undefined")
        # Any undefined behaviour ends the process, so a test cannot pass over it.
        list(APPEND _kestrin_sanitize_compile -fno-sanitize-recover=undefined)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KESTRIN_SANITIZE MATCHES "address")
        # clang links its runtime statically into executables only; the SDK and
        # the stand-in are loaded into hosts (and by dlopen) too, so every module
        # takes the one shared runtime, found through the RUNPATH.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                        OUTPUT_VARIABLE _kestrin_sanitize_runtime_dir
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        list(APPEND _kestrin_sanitize_link -shared-libsan
                    "LINKER:-rpath,${_kestrin_sanitize_runtime_dir}")
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KESTRIN_SANITIZE STREQUAL "thread")
        # C hosts (the unload driver) take the runtime's C++ part too, so that
        # the guarded static initialisation in the C++ libraries they load is seen.
        set(_kestrin_sanitize_exe_link -fsanitize-link-c++-runtime -lstdc++)
    endif()
endif()

# Adds the warnings and the sanitizer flags to every target defined in
# DIRECTORY and below it.
function(_kestrin_flag_directory directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC|OBJECT|SHARED|MODULE)_LIBRARY$|^EXECUTABLE$")
            target_compile_options(${target} PRIVATE ${_kestrin_warnings}
                                                     ${_kestrin_sanitize_compile})
        endif()
        # Static and object libraries are not linked; what links them is.
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$|^EXECUTABLE$")
            target_link_options(${target} PRIVATE ${_kestrin_sanitize_link})
        endif()
        if(type STREQUAL "EXECUTABLE")
            target_link_options(${target} PRIVATE ${_kestrin_sanitize_exe_link})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _kestrin_flag_directory("${subdirectory}")
    endforeach()
endfunction()

function(kestrin_instrument_targets)
    _kestrin_flag_directory("${PROJECT_SOURCE_DIR}")
    if(KESTRIN_COVERAGE)
        # Only the SDK's objects carry counters; the stand-in, Qt and the tests
        # do not, so the figures are those of src/ alone. The objects library
        # hands the link option to every target that links it (the unit tests).
        # The agent thread and the host's thread run the SDK's code at once:
        # atomic counters keep gcov from reading lost or negative counts.
        foreach(_kestrin_objects DorvKestrinSdkKernels DorvKestrinSdkExports)
            target_compile_options(${_kestrin_objects} PRIVATE --coverage -fprofile-update=atomic)
            target_link_options(${_kestrin_objects} INTERFACE --coverage)
        endforeach()
        target_link_options(DorvKestrinMemberServiceSDK PRIVATE --coverage)
    endif()
endfunction()
