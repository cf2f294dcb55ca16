// The library's cipher key: 18 printable ASCII characters fixed at build time.
#pragma once

#include "../service/DorvWideText.h"

// NUL-terminated.
extern const DorvWideChar g_wszRC4Key[];
