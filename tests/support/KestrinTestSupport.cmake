# kestrin_test_support: TestSupport.h, which the tests, the fuzz targets and the
# benchmarks share. Included by each of the three, so that it exists also in a
# build without the tests (the fuzz stage's).
if(NOT TARGET kestrin_test_support)
    add_library(kestrin_test_support INTERFACE)
    # src/ for the wide-text alias, the key folder for the build key's masked form.
    target_include_directories(kestrin_test_support INTERFACE
        ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src ${KESTRIN_RC4_KEY_HEADER_DIR})
endif()
