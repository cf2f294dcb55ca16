/*
 * The machinery that the C and C++ drivers of the host table share: reading
 * the table, running each case in a child process of its own, the steps, the
 * handlers' records and the comparison of what a step or a process gave with
 * what the case expects. A driver gives it a DriverBinding that maps each call
 * of the table to the binding's function and nothing more.
 */
#ifndef HOST_TABLE_DRIVER_CORE_H
#define HOST_TABLE_DRIVER_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { J_NULL, J_BOOL, J_INT, J_STR, J_ARR, J_OBJ } JType;

/* A JSON value; strings are kept as UTF-16 units. */
typedef struct JVal {
    JType type;
    int boolean;
    long long integer;
    uint16_t* units;
    size_t length;       /* units of a string, items of an array or object */
    struct JVal** items; /* array items, object values */
    char** keys;         /* object keys (ASCII) */
} JVal;

typedef enum { R_NONE, R_BOOL, R_INT, R_TEXT, R_ERROR } ResultKind;

/* What one call gave. A text is bytes of the library's own form. */
typedef struct {
    ResultKind kind;
    int boolean;
    long long integer;
    char* text; /* malloc'd; R_ERROR: the error kind's name */
    size_t length;
} Result;

typedef struct {
    const char* binding; /* "c" or "cpp" */
    /* Calls the binding's function NAME with the case's arguments; 0 when the
     * binding has no such call. Text arguments are built with dt_text_arg. */
    int (*call)(const char* name, JVal* const* args, size_t count, Result* out);
    /* Installs handler `index` (as dt_handler_called numbers them), or clears
     * with -1. */
    void (*set_callback)(int index, Result* out);
    /* Whether the binding can end a handler by failing ("raise"). */
    int can_raise;
} DriverBinding;

/* Builds the bytes of a text argument (a JSON string, {"units"}, {"repeat"},
 * {"concat"}, {"bytes"}); 0 for a value that is no text. The bytes end in a
 * zero byte that `length` leaves out. */
int dt_text_arg(const JVal* value, char** bytes, size_t* length);

/* Called by the binding's callback: records the call and runs the handler's
 * steps on the calling thread. Returns 1 when the steps ask the handler to
 * fail (the binding then raises), 0 otherwise. */
int dt_handler_called(int index, int32_t result);

void dt_result_text(Result* out, const char* text, size_t length);
void dt_result_bool(Result* out, int value);

/* The driver's main: parses the command line, runs the cases or, in a child,
 * one case's steps. Returns the process's exit status. */
int dt_main(const DriverBinding* binding, int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
