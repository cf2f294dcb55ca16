// Both interface headers, compiled with every warning as an error: a host
// that builds with -Wall -Wextra -Werror -pedantic must be able to include
// them.
#include "DorvKestrinMemberServiceSDKQt.hpp"

int main() {
    dorv::kestrin::QtMemberService service;
    return service.isListening() ? 0 : 1;
}
