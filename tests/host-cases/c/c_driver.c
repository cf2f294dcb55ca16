/* The host table's C driver: each call of the table is the C export of the
 * same name. A handler is one of eight plain C functions, one per handler of
 * the case, since the C callback carries no data of its own. */
#include "DorvKestrinMemberServiceSDK.h"
#include "driver_core.h"

#include <stdlib.h>
#include <string.h>

/* The number is pasted into the function's name and also passed on as the handler's index, so
   HANDLER(3) defines handler_3, which reports to dt_handler_called as 3. The returned wish to
   raise is dropped, since this binding declares that it cannot raise. */
#define HANDLER(n)                                                                                 \
    static void handler_##n(int32_t result) {                                                      \
        (void)dt_handler_called(n, result);                                                        \
    }
/* As many as MAX_HANDLERS in driver_core.c, which registers no more than that per case, so each
   index it passes has a function here. */
HANDLER(0)
HANDLER(1)
HANDLER(2)
HANDLER(3)
HANDLER(4)
HANDLER(5)
HANDLER(6)
HANDLER(7)

static const DorvLoginResultCallback handlers[] = {handler_0, handler_1, handler_2, handler_3,
                                                   handler_4, handler_5, handler_6, handler_7};

/* A negative index is the table's null and clears the callback. */
static void set_callback(int index, Result* out) {
    dt_result_bool(out, SetLoginCallback(index < 0 ? NULL : handlers[index]));
}

static void text_result(Result* out, const char* text) {
    dt_result_text(out, text, strlen(text));
}

/* Returns 0 for a name or argument shape it does not know, which the core reports as a failed
   step. */
static int call(const char* name, JVal* const* args, size_t count, Result* out) {
    char* text = NULL;
    size_t length = 0;
    /* From here on text is set exactly when the call has one text argument, and the tests below
       rely on that. */
    if (count == 1 && args[0]->type != J_BOOL && !dt_text_arg(args[0], &text, &length))
        return 0;
    int known = 1;
    if (strcmp(name, "Initial") == 0 && text)
        dt_result_bool(out, Initial(text));
    else if (strcmp(name, "LoginPolling") == 0 && text)
        dt_result_bool(out, LoginPolling(text));
    else if (strcmp(name, "EncryptStringRC4") == 0 && text)
        text_result(out, EncryptStringRC4(text));
    else if (strcmp(name, "SetUsingExternalProxyDialog") == 0 && count == 1 && !text)
        dt_result_bool(out, SetUsingExternalProxyDialog(args[0]->boolean != 0));
    else if (count != 0)
        known = 0;
    else if (strcmp(name, "GetUserMemberID") == 0)
        text_result(out, GetUserMemberID());
    else if (strcmp(name, "IsLogin") == 0)
        dt_result_bool(out, IsLogin());
    else if (strcmp(name, "MemberLogout") == 0)
        dt_result_bool(out, MemberLogout());
    else if (strcmp(name, "GetMachineId") == 0)
        text_result(out, GetMachineId());
    else if (strcmp(name, "GetMemberInfo") == 0)
        text_result(out, GetMemberInfo());
    else if (strcmp(name, "CheckInternetConnection") == 0)
        dt_result_bool(out, CheckInternetConnection());
    else
        known = 0;
    free(text);
    return known;
}

int main(int argc, char** argv) {
    /* "c" is also the key that by_column falls back to, and the closing 0 makes a raise step a
       failure. */
    static const DriverBinding binding = {"c", call, set_callback, 0};
    return dt_main(&binding, argc, argv);
}
