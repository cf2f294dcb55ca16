# A Windows version resource (VERSIONINFO) for a DLL: Explorer's Details tab,
# installers deciding an upgrade and crash tools read the file's version,
# name and description from it.
#   kestrin_version_info(TARGET "What the DLL is")
# FileVersion and ProductVersion are the project's version (PROJECT_VERSION),
# ProductName the project's name, OriginalFilename the DLL's file name.
# Does nothing where the target system is not Windows.
#   kestrin_version_note(TARGET)
# On an ELF system (Linux) the SDK's shared object carries its version in a
# note: owner "DorvKestrin", type 1, MAJOR, MINOR and PATCH as three 32-bit
# numbers, in an allocated note section, so that the loaded image holds it
# (a host finds it with dl_iterate_phdr) and `readelf -n` shows it, whatever
# name a package gives the file. Does nothing elsewhere.
set(KESTRIN_VERSION_INFO_COPYRIGHT
    "Copyright (c) the DorvKestrinMemberServiceSDK maintainers. All rights reserved.")
set(_kestrin_version_info_template "${CMAKE_CURRENT_LIST_DIR}/KestrinVersionInfo.rc.in")
set(_kestrin_version_note_template "${CMAKE_CURRENT_LIST_DIR}/KestrinVersionNote.c.in")
if(WIN32)
    enable_language(RC)
endif()

function(kestrin_version_note target)
    if(WIN32 OR APPLE)
        return()
    endif()
    foreach(_part MAJOR MINOR PATCH)
        set(KESTRIN_VN_${_part} "${PROJECT_VERSION_${_part}}")
        if(KESTRIN_VN_${_part} STREQUAL "")
            set(KESTRIN_VN_${_part} 0)
        endif()
    endforeach()
    set(_source "${PROJECT_BINARY_DIR}/kestrin/version-note/${target}.c")
    configure_file("${_kestrin_version_note_template}" "${_source}" @ONLY)
    target_sources(${target} PRIVATE "${_source}")
endfunction()

function(kestrin_version_info target description)
    if(NOT WIN32)
        return()
    endif()
    # The four numbers of FILEVERSION and PRODUCTVERSION: major,minor,patch,tweak.
    set(_numbers "")
    foreach(_part MAJOR MINOR PATCH TWEAK)
        set(_number "${PROJECT_VERSION_${_part}}")
        if(_number STREQUAL "")
            set(_number 0)
        endif()
        list(APPEND _numbers "${_number}")
    endforeach()
    string(REPLACE ";" "," KESTRIN_VI_NUMBERS "${_numbers}")
    # The file name the linker gives the DLL (the targets set their own prefix).
    get_target_property(_prefix ${target} PREFIX)
    if(_prefix STREQUAL "_prefix-NOTFOUND")
        set(_prefix "${CMAKE_SHARED_LIBRARY_PREFIX}")
    endif()
    get_target_property(_name ${target} OUTPUT_NAME)
    if(NOT _name)
        set(_name "${target}")
    endif()
    set(KESTRIN_VI_INTERNAL_NAME "${_name}")
    set(KESTRIN_VI_FILE_NAME "${_prefix}${_name}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    set(KESTRIN_VI_DESCRIPTION "${description}")
    set(KESTRIN_VI_COPYRIGHT "${KESTRIN_VERSION_INFO_COPYRIGHT}")
    foreach(_text KESTRIN_VI_DESCRIPTION KESTRIN_VI_COPYRIGHT)
        if("${${_text}}" MATCHES "[\"\\\\]")
            message(FATAL_ERROR "kestrin_version_info: ${_text} must not hold quotes or backslashes")
        endif()
    endforeach()
    set(_rc "${PROJECT_BINARY_DIR}/kestrin/version-info/${target}.rc")
    configure_file("${_kestrin_version_info_template}" "${_rc}" @ONLY)
    target_sources(${target} PRIVATE "${_rc}")
endfunction()
