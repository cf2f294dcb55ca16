// The public header from C++: C linkage, and the types hosts rely on.
#include <DorvKestrinMemberServiceSDK.h>

#include <type_traits>

static_assert(std::is_same<decltype(&Initial), bool (*)(const char*)>::value, "");
static_assert(std::is_same<decltype(&GetMemberInfo), const char* (*)()>::value, "");
static_assert(std::is_same<decltype(&SetLoginCallback), bool (*)(void (*)(int32_t))>::value, "");
static_assert(sizeof(bool) == 1, "booleans cross the boundary as one byte");

int header_cxx_check();
int header_cxx_check() {
    return 0;
}
