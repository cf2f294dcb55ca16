// Counts the bytes the process holds on the heap. Linking HeapCounter.cpp
// replaces malloc and its family for the whole process (the SDK, Qt and the
// C++ runtime included) with glibc's own functions plus a count.
#pragma once

#include <cstddef>

// Bytes held now, in usable sizes of the blocks.
std::size_t HeapBytesLive();
// The most bytes held at once since the last ResetHeapPeak.
std::size_t HeapBytesPeak();
// Starts a new peak from what is held now.
void ResetHeapPeak();
