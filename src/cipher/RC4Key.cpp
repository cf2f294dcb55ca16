#include "RC4Key.h"

#include "KestrinRc4KeyUnits.h" // generated at configure time

const DorvWideChar g_wszRC4Key[] = {KESTRIN_RC4_KEY_UNITS, 0};

static_assert(sizeof(g_wszRC4Key) / sizeof(g_wszRC4Key[0]) == KESTRIN_RC4_KEY_LENGTH + 1,
              "the key has its configured length");
