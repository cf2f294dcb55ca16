# The install's licence and third-party notices, in the documentation folder
# (share/doc/DorvKestrinMemberServiceSDK/). The notices are written last, from
# the list of files this install wrote, by scripts/legal.py: it names each
# component of another author that the install holds (on Windows QtCore and
# the MinGW runtime DLLs), with its version, licence text and source, and fails
# the install when a file belongs to no known component. Included after every
# other install rule, so that it sees them all.
find_program(KESTRIN_PYTHON3 python3 REQUIRED)
mark_as_advanced(KESTRIN_PYTHON3)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT Runtime)

if(WIN32)
    set(_kestrin_needs "")
else()
    set(_kestrin_needs "--needs linux-system")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
    set(_kestrin_docdir "\$ENV{DESTDIR}${CMAKE_INSTALL_DOCDIR}")
else()
    set(_kestrin_docdir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}")
endif()
install(CODE "
    set(_kestrin_list \"${PROJECT_BINARY_DIR}/kestrin/installed-files.txt\")
    string(REPLACE \";\" \"\\n\" _kestrin_files \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
    file(WRITE \"\${_kestrin_list}\" \"\${_kestrin_files}\\n\")
    file(MAKE_DIRECTORY \"${_kestrin_docdir}\")
    execute_process(COMMAND \"${KESTRIN_PYTHON3}\" \"${PROJECT_SOURCE_DIR}/scripts/legal.py\" notices
                        --files-from \"\${_kestrin_list}\" ${_kestrin_needs}
                        -o \"${_kestrin_docdir}/THIRD-PARTY-NOTICES.txt\"
                    RESULT_VARIABLE _kestrin_status)
    if(NOT _kestrin_status EQUAL 0)
        message(FATAL_ERROR \"Writing the third-party notices failed\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${_kestrin_docdir}/THIRD-PARTY-NOTICES.txt\")
    message(STATUS \"Installing: ${_kestrin_docdir}/THIRD-PARTY-NOTICES.txt\")")
