// Keeps this library mapped for the rest of the process. Called before the
// agent thread starts: that thread runs code of this library and is never
// stopped, so the library must never be unloaded under it.
#pragma once

namespace kestrin {

// Throws std::runtime_error when the library cannot be pinned.
void PinLibraryInMemory();

} // namespace kestrin
