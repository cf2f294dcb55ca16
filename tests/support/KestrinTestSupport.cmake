# kestrin_test_support: TestSupport.h, which the tests, the fuzz targets and the
# benchmarks share; kestrin_heap_counter: the heap count (HeapCounter.h) of the
# heap tests and the benchmark of the cipher's peak heap. Included by each of the three, so that it exists also in a
# build without the tests (the fuzz stage's).
if(NOT TARGET kestrin_test_support)
    add_library(kestrin_test_support INTERFACE)
    # src/ for the wide-text alias, the key folder for the build key's masked form.
    target_include_directories(kestrin_test_support INTERFACE
        ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src ${KESTRIN_RC4_KEY_HEADER_DIR})
endif()
if(NOT TARGET kestrin_heap_counter AND NOT WIN32)
    # Replaces malloc and its family in the executable it is linked into.
    add_library(kestrin_heap_counter OBJECT ${CMAKE_CURRENT_LIST_DIR}/HeapCounter.cpp)
    target_include_directories(kestrin_heap_counter INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
