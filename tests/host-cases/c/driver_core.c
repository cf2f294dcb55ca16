/* The shared machinery of the C and C++ host-table drivers: see driver_core.h
 * and tests/host-cases/README.md for the table's format. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE
#endif
#include "driver_core.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* ---------------------------------------------------------------- memory */

static void* must(void* block) {
    /* Running out of memory ends the process with status 70, so callers use the block without a
       check of their own. */
    if (block == NULL) {
        fputs("host-table driver: out of memory\n", stderr);
        exit(70);
    }
    return block;
}

/* A size of 0 is raised to 1 because realloc with 0 may free the block and return NULL, which
   must() would take for lack of memory. */
static void* grow(void* block, size_t size) {
    return must(realloc(block, size ? size : 1));
}

/* The copy belongs to the caller; the extra byte takes the terminating zero along. */
static char* copy_text(const char* text) {
    size_t length = strlen(text);
    char* copy = must(malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

/* A growing byte buffer. All zeros is its valid empty state, with data still NULL. The length
   leaves out the zero byte that buf_add keeps after the contents, so the contents may hold zero
   bytes themselves. Whoever declares a Buf frees its data. */
typedef struct {
    char* data;
    size_t length, capacity;
} Buf;

/* Makes room for `more` further bytes and a terminator. Capacity starts at 64 and doubles: an
   empty buffer asked for 100 bytes needs 101 and gets 128. The data may move, so pointers into it
   do not outlast a call. */
static void buf_reserve(Buf* buf, size_t more) {
    if (buf->length + more + 1 > buf->capacity) {
        size_t capacity = buf->capacity ? buf->capacity : 64;
        while (capacity < buf->length + more + 1)
            capacity *= 2;
        buf->data = grow(buf->data, capacity);
        buf->capacity = capacity;
    }
}

static void buf_add(Buf* buf, const void* data, size_t length) {
    buf_reserve(buf, length);
    memcpy(buf->data + buf->length, data, length);
    buf->length += length;
    buf->data[buf->length] = 0;
}

static void buf_char(Buf* buf, char c) {
    buf_add(buf, &c, 1);
}

/* For short pieces only: a formatted piece is cut at 511 bytes. vsnprintf returns the length the
   full text would have had, so the length is brought down to what the line really holds before it
   is added. Texts of unknown size go through buf_add. */
static void buf_printf(Buf* buf, const char* format, ...) {
    char line[512];
    va_list list;
    va_start(list, format);
    int length = vsnprintf(line, sizeof line, format, list);
    va_end(list);
    if (length > (int)sizeof line - 1)
        length = (int)sizeof line - 1;
    if (length > 0)
        buf_add(buf, line, (size_t)length);
}

/* ------------------------------------------------------------------ JSON */

typedef struct {
    /* The cursor moves from `at` towards `end`. A failed parse leaves a constant message in
       `error`, which nobody frees. */
    const char* at;
    const char* end;
    const char* error;
} Parser;

/* Starts zeroed, so a fresh list, object or string is empty. Values made here are kept until the
   process ends; the table's values are shared by pointer throughout, as handler steps and names
   for instance. */
static JVal* new_value(JType type) {
    JVal* value = must(calloc(1, sizeof(JVal)));
    value->type = type;
    return value;
}

static void skip_space(Parser* p) {
    while (p->at < p->end && (*p->at == ' ' || *p->at == '\t' || *p->at == '\n' || *p->at == '\r'))
        p->at++;
}

/* Appends one UTF-16 unit, growing the array from 16 by doubling. An empty string never gets here
   and so keeps a NULL array, which is why the comparisons test the length before they call memcmp. */
static void add_unit(uint16_t** units, size_t* length, size_t* capacity, uint16_t unit) {
    if (*length == *capacity) {
        *capacity = *capacity ? *capacity * 2 : 16;
        *units = grow(*units, *capacity * sizeof(uint16_t));
    }
    (*units)[(*length)++] = unit;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Raw bytes in a string are read leniently as UTF-8 (three-byte surrogate
 * forms as their unit), as the library writes them. */
static int parse_string(Parser* p, uint16_t** units_out, size_t* length_out) {
    /* Units are collected locally and handed over only on success; both failure paths free them
       and leave the caller's pointers alone. */
    uint16_t* units = NULL;
    size_t length = 0, capacity = 0;
    p->at++; /* the quote */
    while (p->at < p->end && *p->at != '"') {
        unsigned char c = (unsigned char)*p->at++;
        if (c == '\\') {
            if (p->at >= p->end)
                break;
            char e = *p->at++;
            switch (e) {
            case 'n':
                add_unit(&units, &length, &capacity, '\n');
                break;
            case 't':
                add_unit(&units, &length, &capacity, '\t');
                break;
            case 'r':
                add_unit(&units, &length, &capacity, '\r');
                break;
            case 'b':
                add_unit(&units, &length, &capacity, '\b');
                break;
            case 'f':
                add_unit(&units, &length, &capacity, '\f');
                break;
            case 'u': {
                unsigned value = 0;
                /* Exactly four hex digits make one unit. A surrogate pair is written as two
                   escapes and simply becomes two units, and a lone surrogate is kept as it is. */
                for (int i = 0; i < 4; i++) {
                    int digit = p->at < p->end ? hex_digit(*p->at++) : -1;
                    if (digit < 0) {
                        p->error = "bad \\u escape";
                        free(units);
                        return 0;
                    }
                    value = value * 16 + (unsigned)digit;
                }
                add_unit(&units, &length, &capacity, (uint16_t)value);
                break;
            }
            /* The escaped quote, backslash and slash end up here and stand for themselves, as does
               any other escaped character. */
            default:
                add_unit(&units, &length, &capacity, (uint16_t)(unsigned char)e);
                break;
            }
        } else if (c < 0x80) {
            add_unit(&units, &length, &capacity, c);
        } else {
            /* The lead byte tells how many bytes follow, and the shifted mask keeps its payload
               bits. For E2 82 AC two bytes follow, the mask is 0x0F, and the value goes from 0x2
               over 0x82 to 0x20AC. */
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            unsigned long value = c & (0x3F >> more);
            for (int i = 0; i < more && p->at < p->end; i++)
                value = (value << 6) | ((unsigned char)*p->at++ & 0x3F);
            /* Beyond 16 bits the value becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
               which gives D83D and DE00. */
            if (value >= 0x10000) {
                value -= 0x10000;
                add_unit(&units, &length, &capacity, (uint16_t)(0xD800 + (value >> 10)));
                add_unit(&units, &length, &capacity, (uint16_t)(0xDC00 + (value & 0x3FF)));
            } else {
                add_unit(&units, &length, &capacity, (uint16_t)value);
            }
        }
    }
    if (p->at >= p->end) {
        p->error = "unterminated string";
        free(units);
        return 0;
    }
    p->at++;
    *units_out = units;
    *length_out = length;
    return 1;
}

static JVal* parse_value(Parser* p, int depth);

/* Arrays and objects share this loop. An object reads a key and a colon before each item; an array
   stores a NULL key, so both lists have the same length. Entered with the cursor on the opening
   bracket, it leaves it just after the closing one. */
static JVal* parse_items(Parser* p, int depth, int object) {
    JVal* value = new_value(object ? J_OBJ : J_ARR);
    char close = object ? '}' : ']';
    p->at++;
    skip_space(p);
    /* Only here may the closing bracket come without an item before it. After a comma the loop
       wants another item, so [1,] is refused. */
    if (p->at < p->end && *p->at == close) {
        p->at++;
        return value;
    }
    for (;;) {
        char* key = NULL;
        skip_space(p);
        if (object) {
            uint16_t* units;
            size_t length;
            if (p->at >= p->end || *p->at != '"' || !parse_string(p, &units, &length)) {
                /* A message already set by parse_string is more exact and is kept. */
                p->error = p->error ? p->error : "expected a key";
                return NULL;
            }
            key = must(malloc(length + 1));
            /* Keys become plain C strings by keeping the low byte of each unit, so they are
               expected to be ASCII; get compares them with strcmp. */
            for (size_t i = 0; i < length; i++)
                key[i] = (char)units[i];
            key[length] = 0;
            free(units);
            skip_space(p);
            if (p->at >= p->end || *p->at != ':') {
                p->error = "expected ':'";
                return NULL;
            }
            p->at++;
        }
        JVal* item = parse_value(p, depth + 1);
        if (item == NULL)
            return NULL;
        value->items = grow(value->items, (value->length + 1) * sizeof(JVal*));
        value->keys = grow(value->keys, (value->length + 1) * sizeof(char*));
        value->items[value->length] = item;
        value->keys[value->length] = key;
        value->length++;
        skip_space(p);
        if (p->at < p->end && *p->at == ',') {
            p->at++;
            continue;
        }
        if (p->at < p->end && *p->at == close) {
            p->at++;
            return value;
        }
        p->error = "expected ',' or a closing bracket";
        return NULL;
    }
}

static JVal* parse_value(Parser* p, int depth) {
    skip_space(p);
    /* The depth limit bounds the recursion between this function and parse_items. Nesting beyond
       64 levels is refused with the same message as missing input. */
    if (p->at >= p->end || depth > 64) {
        p->error = "unexpected end";
        return NULL;
    }
    char c = *p->at;
    if (c == '{' || c == '[')
        return parse_items(p, depth, c == '{');
    if (c == '"') {
        JVal* value = new_value(J_STR);
        return parse_string(p, &value->units, &value->length) ? value : NULL;
    }
    /* Only the beginning of the word is compared. Whatever follows is left to the caller, so
       "truex" fails there as text after the value or as a missing comma. */
    if (strncmp(p->at, "true", 4) == 0 || strncmp(p->at, "false", 5) == 0) {
        JVal* value = new_value(J_BOOL);
        value->boolean = c == 't';
        p->at += value->boolean ? 4 : 5;
        return value;
    }
    if (strncmp(p->at, "null", 4) == 0) {
        p->at += 4;
        return new_value(J_NULL);
    }
    /* strtoll stops at the first character that is not a digit, and the loop below steps over a
       fraction or exponent, so 2.5 is read as 2. */
    if (c == '-' || (c >= '0' && c <= '9')) {
        char* end;
        JVal* value = new_value(J_INT);
        value->integer = strtoll(p->at, &end, 10);
        p->at = end;
        while (p->at < p->end &&
               (*p->at == '.' || *p->at == 'e' || *p->at == 'E' || *p->at == '+' || *p->at == '-' ||
                (*p->at >= '0' && *p->at <= '9')))
            p->at++; /* the table has integers only */
        return value;
    }
    p->error = "unexpected character";
    return NULL;
}

/* Parses exactly one value; only white space may follow it. The text must have a readable byte
   after its end, such as a terminating zero or the line's newline, since strtoll and strncmp do
   not look at the end pointer. Returns NULL on failure, and `error` may be NULL when the caller
   does not need the reason. */
static JVal* parse_json(const char* text, size_t length, const char** error) {
    Parser p = {text, text + length, NULL};
    JVal* value = parse_value(&p, 0);
    if (value != NULL) {
        skip_space(&p);
        if (p.at != p.end) {
            p.error = "text after the value";
            value = NULL;
        }
    }
    if (error)
        *error = p.error;
    return value;
}

/* Accepts NULL and values that are not objects and answers NULL for them, so lookups can be nested
   without a check at each level. With a repeated key the first entry wins. */
static JVal* get(const JVal* object, const char* key) {
    if (object == NULL || object->type != J_OBJ)
        return NULL;
    for (size_t i = 0; i < object->length; i++)
        if (strcmp(object->keys[i], key) == 0)
            return object->items[i];
    return NULL;
}

/* A missing value or one of another type is simply unequal, which lets run_step compare an absent
   "do" against each action name in turn. */
static int is_string(const JVal* value, const char* text) {
    if (value == NULL || value->type != J_STR || value->length != strlen(text))
        return 0;
    for (size_t i = 0; i < value->length; i++)
        if (value->units[i] != (unsigned char)text[i])
            return 0;
    return 1;
}

/* An ASCII copy of a string value (other units as '?'). */
static char* ascii(const JVal* value) {
    /* The caller always gets a block of its own to free, even for a missing value. A zero unit
       turns into '?' as well, so the C string keeps the full length. */
    if (value == NULL || value->type != J_STR)
        return copy_text("");
    char* text = must(malloc(value->length + 1));
    for (size_t i = 0; i < value->length; i++)
        text[i] = value->units[i] < 0x80 && value->units[i] ? (char)value->units[i] : '?';
    text[value->length] = 0;
    return text;
}

/* Writes a value as JSON, every unit outside printable ASCII escaped. */
static void write_json(Buf* out, const JVal* value) {
    switch (value->type) {
    case J_NULL:
        buf_add(out, "null", 4);
        break;
    case J_BOOL:
        value->boolean ? buf_add(out, "true", 4) : buf_add(out, "false", 5);
        break;
    case J_INT:
        buf_printf(out, "%lld", value->integer);
        break;
    case J_STR:
        buf_char(out, '"');
        for (size_t i = 0; i < value->length; i++) {
            uint16_t unit = value->units[i];
            if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\')
                buf_char(out, (char)unit);
            else
                buf_printf(out, "\\u%04x", unit);
        }
        buf_char(out, '"');
        break;
    case J_ARR:
    case J_OBJ: {
        int object = value->type == J_OBJ;
        buf_char(out, object ? '{' : '[');
        for (size_t i = 0; i < value->length; i++) {
            if (i)
                buf_char(out, ',');
            if (object) {
                buf_printf(out, "\"%s\":", value->keys[i]);
                /* {"units": [...]} inside a scenario is the string of those units */
            }
            const JVal* item = value->items[i];
            JVal* units = get(item, "units");
            if (item->type == J_OBJ && units != NULL && units->type == J_ARR) {
                JVal text = {J_STR, 0, 0, NULL, units->length, NULL, NULL};
                /* One spare unit keeps the size above zero for an empty list, as malloc(0) may
                   return NULL and must() would end the process. */
                text.units = must(malloc((units->length + 1) * sizeof(uint16_t)));
                for (size_t j = 0; j < units->length; j++)
                    text.units[j] = (uint16_t)units->items[j]->integer;
                write_json(out, &text);
                free(text.units);
            } else {
                write_json(out, item);
            }
        }
        buf_char(out, object ? '}' : ']');
        break;
    }
    }
}

/* A short form of a value for a report line. */
static void describe_json(Buf* out, const JVal* value) {
    /* Up to 160 characters are shown whole. Beyond that the first 150 are followed by the total
       length, so that a huge text does not flood the report. */
    Buf whole = {0};
    write_json(&whole, value);
    if (whole.length > 160) {
        buf_add(out, whole.data, 150);
        buf_printf(out, "...(%zu chars)", whole.length);
    } else if (whole.data) {
        buf_add(out, whole.data, whole.length);
    }
    free(whole.data);
}

/* ----------------------------------------------------------------- texts */

static const char* g_column = "";
/* The binding, the column and the table are set by dt_main before any step runs and stay fixed
   from then on, so threads read them without the lock. */
static const DriverBinding* g_binding;
static JVal* g_table;

/* The value of a per-column object: the column's entry, else the binding's. */
static JVal* by_column(const JVal* object) {
    /* An entry for the column overrides the one for the binding. If an object holds only "cpp",
       every column that is run through the C++ driver gets that entry. NULL means that neither is
       there. */
    JVal* value = get(object, g_column);
    return value ? value : get(object, g_binding->binding);
}

/* Reads a count given as a number or relative to the column's longest text: with a longest_text of
   1000, "longest" is 1000 and "longest+1" is 1001, the first length past the limit. `out` is
   written only when 1 is returned. */
static int count_of(const JVal* count, long long* out) {
    if (count == NULL)
        return 0;
    if (count->type == J_INT) {
        *out = count->integer;
        return 1;
    }
    JVal* longest = by_column(get(g_table, "longest_text"));
    if (longest == NULL || longest->type != J_INT)
        return 0;
    if (is_string(count, "longest")) {
        *out = longest->integer;
        return 1;
    }
    if (is_string(count, "longest+1")) {
        *out = longest->integer + 1;
        return 1;
    }
    return 0;
}

/* UTF-16 units to the library's UTF-8: a pair as its character, a lone
 * surrogate as its three-byte form, a zero unit as a zero byte. */
static void units_to_bytes(Buf* out, const uint16_t* units, size_t length) {
    for (size_t i = 0; i < length; i++) {
        unsigned long c = units[i];
        /* A high surrogate counts as half of a pair only if a low one comes right after it;
           otherwise it falls through to the three-byte form, D83D becoming ED A0 BD. */
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            /* D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
               The extra i++ skips the second half. */
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            i++;
        }
        char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = (char)c;
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = (char)(0xC0 | (c >> 6));
            bytes[1] = (char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = (char)(0xE0 | (c >> 12));
            bytes[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = (char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = (char)(0xF0 | (c >> 18));
            bytes[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = (char)(0x80 | (c & 0x3F));
            n = 4;
        }
        buf_add(out, bytes, n);
    }
}

/* Appends the bytes of a text in any of the table's forms: a plain string, units, repeat, concat
   or hex bytes. Returns 0 for anything else, possibly after part of a concat or hex text was
   added, so the caller frees the buffer in both cases. */
static int text_bytes(Buf* out, const JVal* value) {
    if (value == NULL)
        return 0;
    if (value->type == J_STR) {
        /* Reserving even for an empty string makes data non-NULL, and the drivers tell a text
           argument from none by that pointer. */
        buf_reserve(out, 0);
        units_to_bytes(out, value->units, value->length);
        return 1;
    }
    if (value->type != J_OBJ)
        return 0;
    JVal* part;
    if ((part = get(value, "units")) != NULL) {
        if (part->type != J_ARR)
            return 0;
        uint16_t* units = must(malloc((part->length + 1) * sizeof(uint16_t)));
        for (size_t i = 0; i < part->length; i++)
            units[i] = (uint16_t)part->items[i]->integer;
        buf_reserve(out, 0);
        units_to_bytes(out, units, part->length);
        free(units);
        return 1;
    }
    if ((part = get(value, "repeat")) != NULL) {
        long long count;
        Buf once = {0};
        /* The order matters: count is read only after count_of has set it, and the repeated part
           may itself be any text form. A count of 0 gives an empty text. */
        if (!count_of(get(value, "count"), &count) || count < 0 || !text_bytes(&once, part)) {
            free(once.data);
            return 0;
        }
        /* The whole size is reserved once, so the loop can copy straight into the buffer.
           {"repeat": "ab", "count": 3} reserves 6 bytes and yields ababab. */
        buf_reserve(out, once.length * (size_t)count);
        for (long long i = 0; i < count; i++) {
            memcpy(out->data + out->length, once.data, once.length);
            out->length += once.length;
        }
        out->data[out->length] = 0;
        free(once.data);
        return 1;
    }
    if ((part = get(value, "concat")) != NULL) {
        /* Every part appends to the same buffer, so parts of different forms can be mixed in one
           text. */
        buf_reserve(out, 0);
        for (size_t i = 0; i < part->length; i++)
            if (!text_bytes(out, part->items[i]))
                return 0;
        return 1;
    }
    if ((part = get(value, "bytes")) != NULL) {
        buf_reserve(out, 0);
        /* Two hex digits make one byte, so "C3A9" becomes C3 A9. This form can express byte
           sequences that are not valid UTF-8. */
        for (size_t i = 0; i + 1 < part->length; i += 2) {
            int high = hex_digit((char)part->units[i]), low = hex_digit((char)part->units[i + 1]);
            if (high < 0 || low < 0)
                return 0;
            buf_char(out, (char)(high * 16 + low));
        }
        return 1;
    }
    return 0;
}

/* On success the caller owns the bytes and releases them with free. They may contain zero bytes,
   so length is the true size. On failure neither output is touched. */
int dt_text_arg(const JVal* value, char** bytes, size_t* length) {
    Buf out = {0};
    if (!text_bytes(&out, value)) {
        free(out.data);
        return 0;
    }
    *bytes = out.data;
    *length = out.length;
    return 1;
}

/* Tells a text form from an ordinary object by its keys alone; whether the form is well made shows
   only when text_bytes reads it. */
static int is_text_spec(const JVal* value) {
    return value != NULL &&
           (value->type == J_STR ||
            (value->type == J_OBJ && (get(value, "units") || get(value, "repeat") ||
                                      get(value, "concat") || get(value, "bytes"))));
}

/* Copies the text, so the library's or the driver's string may go away afterwards. The copy
   belongs to the result; run_step frees it or hands it to a label. */
void dt_result_text(Result* out, const char* text, size_t length) {
    out->kind = R_TEXT;
    out->text = must(malloc(length + 1));
    memcpy(out->text, text, length);
    out->text[length] = 0;
    out->length = length;
}

/* Any nonzero value is stored as 1, because results and expectations are compared with ==. */
void dt_result_bool(Result* out, int value) {
    out->kind = R_BOOL;
    out->boolean = value != 0;
}

/* -------------------------------------------------------- time, threads */

static double now_ms(void) {
    /* The monotonic clock does not jump when the system time is set, so deadlines and time limits
       keep their length. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static void sleep_us(long long us) {
    if (us <= 0)
        return;
#if defined(_WIN32)
    /* Sleep takes whole milliseconds, and rounding up keeps a short pause from becoming none: 1500
       us sleeps for 2 ms. */
    Sleep((DWORD)((us + 999) / 1000));
#else
    struct timespec wait = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    /* A signal interrupts nanosleep, which then stores the time left in `wait`, so the loop sleeps
       only for the rest. */
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
#endif
}

/* Guards the handlers' records, the order list, the events and the labels, and keeps report lines
   whole. It is not recursive: report() and labelled() take it themselves, so neither may be called
   while it is held. g_changed is broadcast after a handler call is recorded and after an event is
   signalled. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static pthread_t g_main_thread;

/* Waits on g_changed (g_lock held) until `deadline` (now_ms's clock). */
static void wait_until(double deadline) {
    double left = deadline - now_ms();
    if (left <= 0)
        return;
    /* The condition variable has default attributes and measures against the real-time clock, so
       the time left is added to that clock's present reading. With 900000000 ns on the clock and
       250 ms left, the sum of 1150000000 ns carries one second and leaves 150000000 ns. The wait
       may end early, so callers test their condition again in a loop. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    long long ns = (long long)until.tv_nsec + (long long)(left * 1e6);
    until.tv_sec += (time_t)(ns / 1000000000);
    until.tv_nsec = (long)(ns % 1000000000);
    pthread_cond_timedwait(&g_changed, &g_lock, &until);
}

/* ---------------------------------------------------- the case's records */

#define MAX_HANDLERS 8
/* A cap on what is recorded, not on what may happen: calls past it are still counted and their
   steps still run. */
#define MAX_CALLS 4096

/* One handler of the case. The name and steps point into the table. Entry i of results and on_main
   belongs to call i + 1, and on_main is 1 when that call came on the child's main thread. */
typedef struct {
    const char* name;
    JVal* steps;
    int calls;
    int32_t results[MAX_CALLS];
    int on_main[MAX_CALLS];
} Handler;

static Handler g_handlers[MAX_HANDLERS];
static int g_handler_count;
/* One list for all handlers, which shows how their calls followed one another; the per-handler
   records cannot tell that. */
static char* g_order[MAX_CALLS];
static int g_order_count;

#define MAX_NAMES 64
static const char* g_events[MAX_NAMES];
/* A flag stays set once it is signalled, so a wait that starts after the signal returns at once. */
static int g_event_set[MAX_NAMES];
static int g_event_count;

/* A result kept for later steps to compare with through same_as and not_same_as. It owns its label
   and its text. */
typedef struct {
    const char* label;
    Result result;
} Labelled;
static Labelled g_labels[MAX_NAMES];
static int g_label_count;

static JVal* g_case;
static long long g_value; /* the sweep's value for "$v" */
static int g_failures;

static void report(const char* line) {
    /* The lock keeps lines from different threads apart, and the flush gets each one into the
       output file before a later crash or kill could lose it. The "@@ " mark is what check_run in
       the parent looks for. */
    pthread_mutex_lock(&g_lock);
    printf("@@ %s\n", line);
    fflush(stdout);
    pthread_mutex_unlock(&g_lock);
}

static int handler_index(const JVal* name) {
    /* -1 means the case has no such handler; steps must test for it before they index g_handlers. */
    for (int i = 0; i < g_handler_count; i++)
        if (is_string(name, g_handlers[i].name))
            return i;
    return -1;
}

/* Event index by name, made on first use; g_lock held. */
static int event_index(const JVal* name) {
    char* text = ascii(name);
    for (int i = 0; i < g_event_count; i++)
        if (strcmp(g_events[i], text) == 0) {
            free(text);
            return i;
        }
    if (g_event_count == MAX_NAMES) {
        free(text);
        return 0;
    }
    /* The list takes over the copied name, which is therefore not freed on this path. */
    g_events[g_event_count] = text;
    return g_event_count++;
}

static const Result* labelled(const JVal* name) {
    char* text = ascii(name);
    const Result* found = NULL;
    pthread_mutex_lock(&g_lock);
    /* The search runs to the end, so the latest result wins if a label was used twice. Slots are
       only ever added, never moved or freed, so the returned pointer stays good after the lock is
       released. */
    for (int i = 0; i < g_label_count; i++)
        if (strcmp(g_labels[i].label, text) == 0)
            found = &g_labels[i].result;
    pthread_mutex_unlock(&g_lock);
    free(text);
    return found;
}

/* ----------------------------------------------------------- expectations */

static void describe_result(Buf* out, const Result* result) {
    switch (result->kind) {
    case R_NONE:
        buf_add(out, "nothing", 7);
        break;
    case R_BOOL:
        buf_add(out, result->boolean ? "true" : "false", result->boolean ? 4 : 5);
        break;
    case R_INT:
        buf_printf(out, "%lld", result->integer);
        break;
    case R_ERROR:
        buf_printf(out, "error %s", result->text);
        break;
    case R_TEXT: {
        buf_char(out, '"');
        /* Texts of up to 80 bytes are shown whole, longer ones by their first 60 and the total.
           Bytes outside printable ASCII are escaped, which also keeps the report on one line for
           the parent to split. */
        size_t shown = result->length > 80 ? 60 : result->length;
        for (size_t i = 0; i < shown; i++) {
            unsigned char c = (unsigned char)result->text[i];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                buf_char(out, (char)c);
            else
                buf_printf(out, "\\x%02X", c);
        }
        buf_char(out, '"');
        if (shown < result->length)
            buf_printf(out, "...(%zu bytes)", result->length);
        break;
    }
    }
}

/* Results of different kinds are never equal. Texts are compared by length and bytes, so zero
   bytes inside them count. */
static int same_result(const Result* a, const Result* b) {
    if (a->kind != b->kind)
        return 0;
    switch (a->kind) {
    case R_NONE:
        return 1;
    case R_BOOL:
        return a->boolean == b->boolean;
    case R_INT:
        return a->integer == b->integer;
    case R_TEXT:
        return a->length == b->length && memcmp(a->text, b->text, a->length) == 0;
    case R_ERROR:
        return strcmp(a->text, b->text) == 0;
    }
    return 0;
}

static int json_equal(const JVal* a, const JVal* b);

/* A table value against a JSON value read from a result or the log: texts
 * in any of the table's forms compare as units. */
static int table_value_matches(const JVal* expected, const JVal* actual) {
    /* Only the expected side may use the table's forms; {"repeat": "ab", "count": 2} matches the
       string "abab". Both sides are turned into UTF-8 bytes first. This function and json_equal
       call each other, so such forms work at any depth of a list or object. */
    if (expected->type == J_OBJ && is_text_spec(expected)) {
        if (actual->type != J_STR)
            return 0;
        Buf want = {0}, got = {0};
        int ok = text_bytes(&want, expected);
        units_to_bytes(&got, actual->units, actual->length);
        ok = ok && want.length == got.length &&
             (want.length == 0 || memcmp(want.data, got.data, want.length) == 0);
        free(want.data);
        free(got.data);
        return ok;
    }
    return json_equal(expected, actual);
}

/* Keep the expectation as the first argument, since nested items go through table_value_matches,
   which treats its two sides differently. */
static int json_equal(const JVal* a, const JVal* b) {
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case J_NULL:
        return 1;
    case J_BOOL:
        return a->boolean == b->boolean;
    case J_INT:
        return a->integer == b->integer;
    case J_STR:
        return a->length == b->length &&
               (a->length == 0 || memcmp(a->units, b->units, a->length * sizeof(uint16_t)) == 0);
    case J_ARR:
        if (a->length != b->length)
            return 0;
        for (size_t i = 0; i < a->length; i++)
            if (!table_value_matches(a->items[i], b->items[i]))
                return 0;
        return 1;
    case J_OBJ:
        /* Equal counts together with every expected key found mean that no member is missing or
           extra, and the order of the members does not matter. */
        if (a->length != b->length)
            return 0;
        for (size_t i = 0; i < a->length; i++) {
            JVal* other = get(b, a->keys[i]);
            if (other == NULL || !table_value_matches(a->items[i], other))
                return 0;
        }
        return 1;
    }
    return 0;
}

/* Accepts upper-case digits only, as part of the expectation. */
static int is_hex_text(const Result* result, long long digits) {
    if (result->kind != R_TEXT || (long long)result->length != digits)
        return 0;
    for (size_t i = 0; i < result->length; i++) {
        char c = result->text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return 0;
    }
    return 1;
}

/* Whether `result` meets `expect` (a literal or one of the table's forms). */
static int matches(const JVal* expect, const Result* result) {
    JVal* part;
    switch (expect->type) {
    case J_NULL:
        return result->kind == R_NONE;
    case J_BOOL:
        return result->kind == R_BOOL && result->boolean == expect->boolean;
    case J_INT:
        return result->kind == R_INT && result->integer == expect->integer;
    case J_STR: {
        Buf want = {0};
        text_bytes(&want, expect);
        int ok = result->kind == R_TEXT && result->length == want.length &&
                 (want.length == 0 || memcmp(result->text, want.data, want.length) == 0);
        free(want.data);
        return ok;
    }
    case J_ARR:
        return 0; /* lists are compared by the list steps */
    case J_OBJ:
        break;
    }
    /* A label that was never stored fails both forms, so a mistyped label cannot make not_same_as
       pass. */
    if ((part = get(expect, "same_as")) != NULL || (part = get(expect, "not_same_as")) != NULL) {
        const Result* other = labelled(part);
        int same = other != NULL && same_result(other, result);
        return get(expect, "same_as") ? same : (other != NULL && !same);
    }
    if ((part = get(expect, "hex")) != NULL) {
        long long count;
        /* The table counts bytes and the text has two digits for each, so {"hex": 16} asks for 32
           digits. */
        return count_of(part, &count) && is_hex_text(result, 2 * count);
    }
    /* The text must parse as a JSON object and contain every listed member with a matching value.
       Members that are not listed are ignored, unlike in json_equal. */
    if ((part = get(expect, "json_has")) != NULL) {
        if (result->kind != R_TEXT)
            return 0;
        JVal* document = parse_json(result->text, result->length, NULL);
        if (document == NULL || document->type != J_OBJ)
            return 0;
        for (size_t i = 0; i < part->length; i++) {
            JVal* actual = get(document, part->keys[i]);
            if (actual == NULL || !table_value_matches(part->items[i], actual))
                return 0;
        }
        return 1;
    }
    if ((part = get(expect, "error")) != NULL) {
        char* kind = ascii(part);
        int ok = result->kind == R_ERROR && strcmp(result->text, kind) == 0;
        free(kind);
        return ok;
    }
    /* Each alternative may be any form this function knows, and the first that fits is enough. */
    if ((part = get(expect, "any_of")) != NULL) {
        for (size_t i = 0; i < part->length; i++)
            if (matches(part->items[i], result))
                return 1;
        return 0;
    }
    if ((part = get(expect, "at_least")) != NULL)
        return result->kind == R_INT && result->integer >= part->integer;
    if ((part = get(expect, "at_most")) != NULL)
        return result->kind == R_INT && result->integer <= part->integer;
    if (is_text_spec(expect)) {
        Buf want = {0};
        int ok = text_bytes(&want, expect) && result->kind == R_TEXT &&
                 result->length == want.length &&
                 (want.length == 0 || memcmp(result->text, want.data, want.length) == 0);
        free(want.data);
        return ok;
    }
    /* An expectation in an unknown form never matches, so a spelling mistake in the table fails
       the case instead of passing it. */
    return 0;
}

/* A replacement for the column or the binding comes before the step's general "expect". NULL means
   that the step has nothing to check. */
static JVal* step_expect(const JVal* step) {
    JVal* by = by_column(get(step, "expect_by"));
    return by ? by : get(step, "expect");
}

/* A mismatch is only reported, and the steps go on. The parent finds the line in the child's
   output and fails the case because of it, so the child's exit status need not show it. */
static void check_result(const char* path, const JVal* step, const Result* result) {
    JVal* expect = step_expect(step);
    if (expect == NULL || matches(expect, result))
        return;
    Buf line = {0};
    buf_printf(&line, "fail %s: got ", path);
    describe_result(&line, result);
    buf_add(&line, " != expected ", 13);
    describe_json(&line, expect);
    report(line.data);
    free(line.data);
    __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
}

/* A list step's result as JSON, against its expectation. */
static void check_list(const char* path, const JVal* step, JVal* list) {
    /* Lists have a check of their own because a Result cannot hold one, and matches() refuses list
       expectations. */
    JVal* expect = step_expect(step);
    if (expect == NULL || json_equal(expect, list))
        return;
    Buf line = {0};
    buf_printf(&line, "fail %s: got ", path);
    describe_json(&line, list);
    buf_add(&line, " != expected ", 13);
    describe_json(&line, expect);
    report(line.data);
    free(line.data);
    __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
}

static JVal* ascii_value(const char* text) {
    JVal* value = new_value(J_STR);
    value->length = strlen(text);
    value->units = must(malloc((value->length + 1) * sizeof(uint16_t)));
    for (size_t i = 0; i < value->length; i++)
        value->units[i] = (unsigned char)text[i];
    return value;
}

/* Fills only items and leaves keys NULL, so it is for arrays; get must not be used on the result
   as an object. */
static void list_add(JVal* list, JVal* item) {
    list->items = grow(list->items, (list->length + 1) * sizeof(JVal*));
    list->items[list->length++] = item;
}

/* ------------------------------------------------------------------ steps */

static long long number_field(const JVal* step, const char* key, long long otherwise) {
    /* "$v" stands for the value that the parent picked for this run of a sweep, so one step can be
       tried with many delays or counts. A missing key or any other form gives the fallback. */
    JVal* value = get(step, key);
    if (value == NULL)
        return otherwise;
    if (value->type == J_INT)
        return value->integer;
    if (is_string(value, "$v"))
        return g_value;
    return otherwise;
}

static void run_steps(const JVal* steps, const char* where, int* raise);

typedef struct {
    JVal* steps;
} ThreadWork;

static void* thread_main(void* argument) {
    /* A raise here only ends this thread's steps; the flag is not passed on to anyone. */
    ThreadWork* work = argument;
    int raise = 0;
    run_steps(work->steps, "thread", &raise);
    return NULL;
}

/* exit() runs the exit handlers on the thread that took this step, which may be the one that
   called a handler. That is the difference from a return out of main. */
static void end_process(const JVal* step) {
    int status = (int)number_field(step, "status", 0);
    fflush(stdout);
    exit(status);
}

/* Runs one step; returns 1 when the steps must stop here (a raise). */
static int run_step(const JVal* step, const char* path, int* raise) {
    /* A step is a "call" of the library or a "do" action, and the call comes first if both are
       there. Besides 1 for a raise the function returns 2 when main itself should return, and 0 to
       go on. */
    JVal* call = get(step, "call");
    JVal* action = get(step, "do");
    Result result = {R_NONE, 0, 0, NULL, 0};
    if (call != NULL) {
        char* name = ascii(call);
        JVal* args = get(step, "args");
        JVal* const* items = args ? args->items : NULL;
        size_t count = args ? args->length : 0;
        int known;
        /* Handled apart from the other calls because its argument names a handler of the case
           instead of giving a text. Null becomes -1, which the drivers take as removing the
           callback; an unknown name is reported as an unknown step. */
        if (strcmp(name, "SetLoginCallback") == 0 && count == 1) {
            int index = items[0]->type == J_NULL ? -1 : handler_index(items[0]);
            known = items[0]->type == J_NULL || index >= 0;
            if (known)
                g_binding->set_callback(index, &result);
        } else {
            known = g_binding->call(name, items, count, &result);
        }
        if (!known) {
            Buf line = {0};
            buf_printf(&line, "fail %s: unknown step call %s", path, name);
            report(line.data);
            free(line.data);
            __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
            free(name);
            return 0;
        }
        free(name);
        check_result(path, step, &result);
        JVal* label = get(step, "label");
        if (label != NULL) {
            pthread_mutex_lock(&g_lock);
            if (g_label_count < MAX_NAMES) {
                g_labels[g_label_count].label = ascii(label);
                g_labels[g_label_count].result = result;
                g_label_count++;
                /* The label now owns the text. Without this line the free below would leave the
                   label with a dangling pointer. If the label list is full, the text is still ours
                   and is freed. */
                result.text = NULL;
            }
            pthread_mutex_unlock(&g_lock);
        }
        free(result.text);
        return 0;
    }
    if (is_string(action, "sleep")) {
        /* A pause in "us" comes before one in "ms", which is converted, so 5 ms sleeps for 5000
           us. */
        JVal* us = get(step, "us");
        sleep_us(us ? number_field(step, "us", 0) : number_field(step, "ms", 0) * 1000);
    } else if (is_string(action, "wait_calls")) {
        int index = handler_index(get(step, "handler"));
        long long count = number_field(step, "count", 1);
        double deadline = now_ms() + (double)number_field(step, "ms", 10000);
        pthread_mutex_lock(&g_lock);
        /* Tested again after every wake-up, because g_changed also reports other handlers and
           events and a wait can end for no reason. An unknown handler skips the wait and gives
           false. */
        while (index >= 0 && g_handlers[index].calls < count && now_ms() < deadline)
            wait_until(deadline);
        int reached = index >= 0 && g_handlers[index].calls >= count;
        pthread_mutex_unlock(&g_lock);
        /* A timeout is no failure by itself: it becomes the result false, which counts only if the
           step states an expectation. */
        dt_result_bool(&result, reached);
        check_result(path, step, &result);
    } else if (is_string(action, "calls")) {
        int index = handler_index(get(step, "handler"));
        pthread_mutex_lock(&g_lock);
        result.kind = R_INT;
        /* The number of calls so far, without waiting; -1 when the handler's name is unknown. */
        result.integer = index >= 0 ? g_handlers[index].calls : -1;
        pthread_mutex_unlock(&g_lock);
        check_result(path, step, &result);
    } else if (is_string(action, "results") || is_string(action, "threads")) {
        int index = handler_index(get(step, "handler"));
        int threads = is_string(action, "threads");
        JVal* list = new_value(J_ARR);
        pthread_mutex_lock(&g_lock);
        /* The counter can run past the arrays, so the index is held below MAX_CALLS as well. */
        for (int i = 0; index >= 0 && i < g_handlers[index].calls && i < MAX_CALLS; i++) {
            if (threads) {
                list_add(list, ascii_value(g_handlers[index].on_main[i] ? "main" : "other"));
            } else {
                JVal* item = new_value(J_INT);
                item->integer = g_handlers[index].results[i];
                list_add(list, item);
            }
        }
        pthread_mutex_unlock(&g_lock);
        check_list(path, step, list);
    } else if (is_string(action, "order")) {
        JVal* list = new_value(J_ARR);
        pthread_mutex_lock(&g_lock);
        for (int i = 0; i < g_order_count; i++)
            list_add(list, ascii_value(g_order[i]));
        pthread_mutex_unlock(&g_lock);
        check_list(path, step, list);
    } else if (is_string(action, "signal")) {
        pthread_mutex_lock(&g_lock);
        /* The event is created here if no wait has named it yet, so signal and wait may come in
           either order. */
        g_event_set[event_index(get(step, "event"))] = 1;
        pthread_cond_broadcast(&g_changed);
        pthread_mutex_unlock(&g_lock);
    } else if (is_string(action, "wait")) {
        double deadline = now_ms() + (double)number_field(step, "ms", 10000);
        pthread_mutex_lock(&g_lock);
        int event = event_index(get(step, "event"));
        while (!g_event_set[event] && now_ms() < deadline)
            wait_until(deadline);
        /* Read while the lock is still held, so the result matches the state that ended the wait.
           As with wait_calls, running out of time gives false. */
        dt_result_bool(&result, g_event_set[event]);
        pthread_mutex_unlock(&g_lock);
        check_result(path, step, &result);
    } else if (is_string(action, "thread")) {
        ThreadWork* work = must(malloc(sizeof *work));
        work->steps = get(step, "steps");
        pthread_t thread;
        if (pthread_create(&thread, NULL, thread_main, work) != 0) {
            report("fail thread: no thread");
            __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
        } else {
            JVal* join = get(step, "join");
            /* The step waits for the thread unless "join" is false. A detached thread runs
               alongside the following steps and may still be running when the process ends. */
            if (join == NULL || join->boolean)
                pthread_join(thread, NULL);
            else
                pthread_detach(thread);
        }
    } else if (is_string(action, "exit")) {
        /* "return" is taken by the child's main, which returns the status */
        if (is_string(get(step, "how"), "return") && pthread_equal(pthread_self(), g_main_thread))
            return 2;
        /* Also taken for "return" on any other thread than the main one, since only the main
           thread can return from main. */
        end_process(step);
    } else if (is_string(action, "raise")) {
        /* Only the flag is set here. The binding turns it into an exception once the handler's
           steps are over, which is why the steps must stop now. */
        if (g_binding->can_raise) {
            *raise = 1;
            return 1;
        }
        report("fail raise: this binding cannot raise (the case needs a mark)");
        __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
    } else {
        char* name = ascii(action);
        Buf line = {0};
        buf_printf(&line, "fail %s: unknown step %s", path, name);
        report(line.data);
        free(line.data);
        free(name);
        __atomic_add_fetch(&g_failures, 1, __ATOMIC_SEQ_CST);
    }
    return 0;
}

/* Carry the wish to return and its status from run_steps_in up to child_main, whose return value
   becomes that of main. */
static int g_return_requested;
static int g_return_status;

static void run_steps_in(const JVal* steps, const char* where, int handler_call, int* raise) {
    for (size_t i = 0; steps != NULL && i < steps->length; i++) {
        const JVal* step = steps->items[i];
        JVal* on = get(step, "on");
        /* "on" limits a handler's step to certain calls: with [1, 3] it runs on the first and
           third and is passed over on the second. Host and thread steps come with handler_call 0
           and ignore it. */
        if (on != NULL && handler_call > 0) {
            int listed = 0;
            for (size_t j = 0; j < on->length; j++)
                listed = listed || on->items[j]->integer == handler_call;
            if (!listed)
                continue;
        }
        char path[160];
        snprintf(path, sizeof path, "%s step %zu", where, i + 1);
        int stop = run_step(step, path, raise);
        if (stop == 2) {
            g_return_requested = 1;
            g_return_status = (int)number_field(step, "status", 0);
            return;
        }
        if (stop)
            return;
    }
}

static void run_steps(const JVal* steps, const char* where, int* raise) {
    run_steps_in(steps, where, 0, raise);
}

int dt_handler_called(int index, int32_t result) {
    /* A handler the case did not register has no record or steps, so the call is ignored. */
    if (index < 0 || index >= g_handler_count)
        return 0;
    Handler* handler = &g_handlers[index];
    pthread_mutex_lock(&g_lock);
    /* Counting under the lock gives calls that arrive at the same time different numbers, and each
       then fills its own slot. */
    int call = ++handler->calls;
    if (call <= MAX_CALLS) {
        handler->results[call - 1] = result;
        handler->on_main[call - 1] = pthread_equal(pthread_self(), g_main_thread) != 0;
    }
    if (g_order_count < MAX_CALLS) {
        char entry[80];
        snprintf(entry, sizeof entry, "handler:%s", handler->name);
        g_order[g_order_count++] = copy_text(entry);
    }
    /* Waiters wake as soon as the call is recorded, before its steps run, so a case can act while
       the handler is still busy. */
    pthread_cond_broadcast(&g_changed);
    /* The lock must be free before the steps start, because most of them take it again and would
       otherwise block for good. */
    pthread_mutex_unlock(&g_lock);
    char where[120];
    snprintf(where, sizeof where, "handler %s call %d", handler->name, call);
    int raise = 0;
    run_steps_in(handler->steps, where, call, &raise);
    return raise;
}

/* ------------------------------------------------------------ the child */

static JVal* find_case(const char* id) {
    JVal* cases = get(g_table, "cases");
    for (size_t i = 0; cases != NULL && i < cases->length; i++)
        if (is_string(get(cases->items[i], "id"), id))
            return cases->items[i];
    return NULL;
}

static int child_main(const char* id) {
    /* Must come before any step, since the handler records and the "return" step compare against
       it. */
    g_main_thread = pthread_self();
    g_case = find_case(id);
    if (g_case == NULL) {
        fprintf(stderr, "no case %s\n", id);
        return 2;
    }
    JVal* handlers = get(g_case, "handlers");
    /* Handlers are numbered in the order of the table, and that index is what the binding's
       callbacks pass back to dt_handler_called. */
    for (size_t i = 0; handlers != NULL && i < handlers->length && i < MAX_HANDLERS; i++) {
        g_handlers[i].name = handlers->keys[i];
        g_handlers[i].steps = handlers->items[i];
        g_handler_count++;
    }
    int raise = 0;
    run_steps(get(g_case, "steps"), "host", &raise);
    /* Tells the parent that the host's steps were gone through. Without it check_run fails the
       run, unless the case has an exit or thread step. */
    report("end");
    fflush(stdout);
    return g_return_requested ? g_return_status : 0;
}

/* ----------------------------------------------------------- the parent */

typedef struct {
    int exited;    /* 1: ended with a status */
    int status;    /* the exit status */
    int signalled; /* the signal, or the Windows crash code */
    int hung;
    Buf out, err, log;
} ChildRun;

static int read_file(const char* path, Buf* into) {
    /* Returns 0 if the file cannot be opened. For a child's files that just leaves the buffer
       empty, as when no call was logged. */
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0)
        buf_add(into, block, n);
    fclose(file);
    buf_reserve(into, 0);
    return 1;
}

static int write_file(const char* path, const char* data, size_t length) {
    FILE* file = fopen(path, "wb");
    if (file == NULL)
        return 0;
    int ok = fwrite(data, 1, length, file) == length;
    /* fclose comes first so that the file is closed even after a short write, and its result
       counts because buffered data may fail only then. */
    return fclose(file) == 0 && ok;
}

static char g_self[4096];
static const char* g_table_path;

static void set_env(const char* name, const char* value) {
#if defined(_WIN32)
    /* Windows keeps two copies: the process environment, which the child inherits, and the C
       runtime's own, which getenv reads. Both are kept in step. A NULL value removes the variable
       on either platform. */
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

static int make_work_dir(char* dir, size_t size) {
    static int made;
#if defined(_WIN32)
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    /* The process id keeps drivers that run side by side apart, and the counter does so for the
       runs of one driver. */
    snprintf(dir, size, "%shost-table-%lu-%d", base, (unsigned long)GetCurrentProcessId(), made++);
    return CreateDirectoryA(dir, NULL) != 0;
#else
    const char* base = getenv("TMPDIR");
    snprintf(dir, size, "%s/host-table-XXXXXX", base && *base ? base : "/tmp");
    made++;
    return mkdtemp(dir) != NULL;
#endif
}

static void remove_work_dir(const char* dir) {
    /* The same four names that run_child uses. The folder can be removed only when it is empty, so
       a file added there must be listed here too. */
    const char* names[] = {"scenario.json", "calls.jsonl", "out.txt", "err.txt"};
    char path[4200];
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        snprintf(path, sizeof path, "%s/%s", dir, names[i]);
        remove(path);
    }
#if defined(_WIN32)
    RemoveDirectoryA(dir);
#else
    rmdir(dir);
#endif
}

/* Runs the case once in a fresh process, so that library state, handlers and crashes cannot reach
   the next run. The child is this same program with --child; it reads the table again and writes
   its output and call log to files in a work folder, which are read back once it has ended. */
static void run_child(const char* id, long long value, long long within_ms, ChildRun* run) {
    char dir[4096], scenario[4200], log[4200], out[4200], err[4200], value_text[32];
    memset(run, 0, sizeof *run);
    if (!make_work_dir(dir, sizeof dir)) {
        run->hung = 0;
        /* Without a folder nothing is started. The run counts as ended with status -1, which fails
           a case that expects the usual 0, with the reason in its error text. */
        run->exited = 1;
        run->status = -1;
        buf_add(&run->err, "no work folder", 14);
        return;
    }
    snprintf(scenario, sizeof scenario, "%s/scenario.json", dir);
    snprintf(log, sizeof log, "%s/calls.jsonl", dir);
    snprintf(out, sizeof out, "%s/out.txt", dir);
    snprintf(err, sizeof err, "%s/err.txt", dir);
    snprintf(value_text, sizeof value_text, "%lld", value);
    JVal* scenario_value = get(g_case, "scenario");
    if (scenario_value != NULL) {
        Buf text = {0};
        write_json(&text, scenario_value);
        write_file(scenario, text.data, text.length);
        free(text.data);
        set_env("DORV_STANDIN_SCENARIO", scenario);
    } else {
        /* Removed explicitly, so that a value in the driver's own environment does not reach a
           case without a scenario. */
        set_env("DORV_STANDIN_SCENARIO", NULL);
    }
    set_env("DORV_STANDIN_LOG", log);
#if defined(_WIN32)
    /* The handles must be inheritable, or the child could not use them as its standard output and
       error. */
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_file = CreateFileA(out, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE err_file = CreateFileA(err, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    char command[12000];
    snprintf(command, sizeof command, "\"%s\" --column \"%s\" \"%s\" --child \"%s\" --value %s",
             g_self, g_column, g_table_path, id, value_text);
    STARTUPINFOA start;
    PROCESS_INFORMATION process;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out_file;
    start.hStdError = err_file;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &start, &process)) {
        run->exited = 1;
        run->status = -1;
    } else {
        if (WaitForSingleObject(process.hProcess, (DWORD)within_ms) == WAIT_TIMEOUT) {
            run->hung = 1;
            TerminateProcess(process.hProcess, 99);
            /* Ending a process is not immediate; this waits until it is really gone before its
               files are read and deleted. */
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        /* An unhandled exception ends a process with its own code, which lies in this range; an
           access violation is 0xC0000005. */
        if (code >= 0xC0000000u)
            run->signalled = (int)code;
        else {
            run->exited = 1;
            run->status = (int)code;
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out_file);
    CloseHandle(err_file);
#else
    /* Text still buffered at the fork would exist in both processes and could be written twice. */
    fflush(stdout);
    double started = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        /* The redirected streams outlive execl, so the new program image writes to the files from
           its start. */
        FILE* o = freopen(out, "wb", stdout);
        FILE* e = freopen(err, "wb", stderr);
        (void)o;
        (void)e;
        execl(g_self, g_self, "--column", g_column, g_table_path, "--child", id, "--value",
              value_text, (char*)NULL);
        /* Reached only when execl fails. _exit leaves out the exit handlers and buffers copied
           from the parent. */
        _exit(127);
    }
    int status = 0;
    for (;;) {
        /* waitpid has no time limit, so the child is polled every 2 ms until it ends or the bound
           is passed. */
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (now_ms() - started > (double)within_ms) {
            run->hung = 1;
            kill(pid, SIGKILL);
            /* Collects the killed child, which would otherwise remain as a zombie. */
            waitpid(pid, &status, 0);
            break;
        }
        sleep_us(2000);
    }
    if (WIFEXITED(status)) {
        run->exited = 1;
        run->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run->signalled = WTERMSIG(status);
    }
#endif
    read_file(out, &run->out);
    read_file(err, &run->err);
    read_file(log, &run->log);
    buf_reserve(&run->out, 0);
    buf_reserve(&run->err, 0);
    buf_reserve(&run->log, 0);
    remove_work_dir(dir);
    set_env("DORV_STANDIN_SCENARIO", NULL);
    set_env("DORV_STANDIN_LOG", NULL);
}

/* The case's process expectations, with the column's replacements. */
static JVal* process_expect(const char* key) {
    /* Replacement goes key by key: a column that overrides only "exit" still gets "stderr", "log"
       and the rest from the general expectations. */
    JVal* by = by_column(get(g_case, "expect_by"));
    JVal* value = get(by, key);
    return value ? value : get(get(g_case, "expect"), key);
}

static int contains_text(const Buf* haystack, const JVal* needle) {
    Buf want = {0};
    text_bytes(&want, needle);
    /* An empty text counts as contained in any stream. */
    int found =
        want.length == 0 || (haystack->data != NULL && strstr(haystack->data, want.data) != NULL);
    free(want.data);
    return found;
}

/* Checks one stream's {"has", "lacks", "empty"}; appends what differed. */
static void check_stream(const char* name, const Buf* text, const JVal* expect, Buf* why) {
    if (expect == NULL)
        return;
    JVal* has = get(expect, "has");
    JVal* lacks = get(expect, "lacks");
    JVal* empty = get(expect, "empty");
    for (size_t i = 0; has && i < has->length; i++)
        if (!contains_text(text, has->items[i]))
            buf_printf(why, "%s lacks a text it must have; ", name);
    for (size_t i = 0; lacks && i < lacks->length; i++)
        if (contains_text(text, lacks->items[i]))
            buf_printf(why, "%s has a text it must not; ", name);
    if (empty && empty->boolean && text->length != 0)
        buf_printf(why, "%s is not empty; ", name);
}

/* The operation must be equal, but the arguments are compared only as far as the case lists them:
   ["a"] accepts a logged ["a", 5]. Without "args" any arguments will do. */
static int line_matches(const JVal* expected, const JVal* line) {
    if (line == NULL || !json_equal(get(expected, "op"), get(line, "op")))
        return 0;
    JVal* want = get(expected, "args");
    JVal* got = get(line, "args");
    if (want == NULL)
        return 1;
    if (got == NULL || got->length < want->length)
        return 0;
    for (size_t i = 0; i < want->length; i++)
        if (!table_value_matches(want->items[i], got->items[i]))
            return 0;
    return 1;
}

static void check_log(const Buf* log, const JVal* expect, Buf* why) {
    if (expect == NULL)
        return;
    JVal* lines = new_value(J_ARR);
    const char* at = log->data ? log->data : "";
    /* The log holds one JSON value per line. Lines that do not parse and the Start and
       IsStartingUp calls are dropped before any check, so a case neither lists them nor can forbid
       them. */
    while (*at) {
        const char* end = strchr(at, '\n');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        JVal* line = parse_json(at, length, NULL);
        if (line != NULL && !is_string(get(line, "op"), "Start") &&
            !is_string(get(line, "op"), "IsStartingUp"))
            list_add(lines, line);
        at += length + (end ? 1 : 0);
    }
    JVal* part;
    if ((part = get(expect, "exact")) != NULL || (part = get(expect, "starts")) != NULL) {
        int exact = get(expect, "exact") != NULL;
        /* "exact" wants the same number of lines, "starts" only at least as many; the listed lines
           are then compared one by one from the top. */
        int ok = exact ? lines->length == part->length : lines->length >= part->length;
        for (size_t i = 0; ok && i < part->length; i++)
            ok = line_matches(part->items[i], lines->items[i]);
        if (!ok)
            buf_printf(why, "the call log is not %s the case's (%zu lines); ",
                       exact ? "exactly" : "begun by", lines->length);
    }
    if ((part = get(expect, "contains")) != NULL) {
        size_t at_line = 0, found = 0;
        for (; found < part->length && at_line < lines->length; at_line++)
            if (line_matches(part->items[found], lines->items[at_line]))
                found++;
        if (found < part->length) {
            buf_printf(why, "the call log lacks line %zu of the case's (", found + 1);
            describe_json(why, part->items[found]);
            buf_add(why, "); ", 3);
        }
    }
    if ((part = get(expect, "lacks_ops")) != NULL) {
        for (size_t i = 0; i < part->length; i++)
            for (size_t j = 0; j < lines->length; j++)
                if (json_equal(part->items[i], get(lines->items[j], "op"))) {
                    char* op = ascii(part->items[i]);
                    buf_printf(why, "the call log has %s; ", op);
                    free(op);
                    break;
                }
    }
}

/* What differed in one run; empty when the run passed. */
static void check_run(ChildRun* run, Buf* why) {
    JVal* exit_expect = process_expect("exit");
    /* Tested first, because a child killed for hanging also shows as ended by a signal. */
    if (run->hung) {
        buf_printf(why, "hung (killed after the bound); ");
    } else if (!run->exited) {
        buf_printf(why, "ended by signal or crash %d (0x%X); ", run->signalled,
                   (unsigned)run->signalled);
    } else {
        /* The status is put into a Result so that the table's forms such as any_of and at_least
           work for it. Without an expectation it must be 0. */
        Result status = {R_INT, 0, run->status, NULL, 0};
        JVal zero = {J_INT, 0, 0, NULL, 0, NULL, NULL};
        if (!matches(exit_expect ? exit_expect : &zero, &status))
            buf_printf(why, "exit status %d; ", run->status);
    }
    /* The child's reports, and the lines that are not reports */
    Buf other = {0};
    int ended = 0, exits = 0;
    const char* at = run->out.data ? run->out.data : "";
    while (*at) {
        const char* end = strchr(at, '\n');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        /* Text output on Windows ends its lines with a carriage return too, which would keep "@@
           end" from being recognised. */
        size_t trimmed = length && at[length - 1] == '\r' ? length - 1 : length;
        if (trimmed >= 3 && strncmp(at, "@@ ", 3) == 0) {
            /* Report lines other than the end mark are failures and go into the reason, until that
               has reached 600 bytes. Lines without the mark are the output of the case itself and
               are checked below. */
            if (trimmed == 6 && strncmp(at, "@@ end", 6) == 0)
                ended = 1;
            else if (why->length < 600) {
                buf_add(why, at + 3, trimmed - 3);
                buf_add(why, "; ", 2);
            }
        } else {
            buf_add(&other, at, length);
            buf_char(&other, '\n');
        }
        at += length + (end ? 1 : 0);
    }
    buf_reserve(&other, 0);
    JVal* steps = get(g_case, "steps");
    /* A case with an exit step in its host steps or handlers, or with a thread step among its host
       steps, may end before the end mark is written, so its absence is not held against it. */
    for (size_t i = 0; steps && i < steps->length; i++)
        exits = exits || is_string(get(steps->items[i], "do"), "exit");
    JVal* handlers = get(g_case, "handlers");
    for (size_t i = 0; handlers && i < handlers->length; i++)
        for (size_t j = 0; j < handlers->items[i]->length; j++)
            exits = exits || is_string(get(handlers->items[i]->items[j], "do"), "exit");
    for (size_t i = 0; steps && i < steps->length; i++)
        if (is_string(get(steps->items[i], "do"), "thread"))
            exits = 1;
    if (!ended && !exits && !run->hung)
        buf_printf(why, "the steps did not run to their end; ");
    check_stream("standard error", &run->err, process_expect("stderr"), why);
    check_stream("standard output", &other, process_expect("stdout"), why);
    check_log(&run->log, process_expect("log"), why);
    /* Only a failed run shows its error output: the first 300 bytes, with line ends turned into
       '|' to keep the result on one line. */
    if (why->length && run->err.length) {
        size_t shown = run->err.length > 300 ? 300 : run->err.length;
        buf_add(why, "stderr: ", 8);
        for (size_t i = 0; i < shown; i++)
            buf_char(why,
                     run->err.data[i] == '\n' || run->err.data[i] == '\r' ? '|' : run->err.data[i]);
    }
    free(other.data);
}

static unsigned long g_seed;

static int run_case(JVal* one) {
    g_case = one;
    char* id = ascii(get(one, "id"));
    JVal* mark = by_column(get(one, "marks"));
    /* A marked case is not run for this column; its reason is printed and it does not count as
       failed. */
    if (mark != NULL) {
        char* reason = ascii(mark);
        printf("CASE %s: marked %s\n", id, reason);
        fflush(stdout);
        free(reason);
        free(id);
        return 1;
    }
    JVal* sweep = get(one, "sweep");
    /* A case without a sweep runs once. In a sweep the first failed run ends the loop. */
    long long runs = sweep ? number_field(sweep, "runs", 1) : 1;
    JVal* from = get(sweep, "from");
    JVal* within = process_expect("within_ms");
    long long within_ms = within && within->type == J_INT ? within->integer : 20000;
    int passed = 1;
    for (long long i = 0; i < runs && passed; i++) {
        long long value = 0;
        if (from != NULL) {
            long long a = from->integer, b = number_field(sweep, "to", a);
            long long span = b - a + 1;
            /* Spreads the runs evenly over the range and shifts them by the seed. With 0 to 99, 10
               runs and seed 7, run 3 gets (7 + 300 / 10) % 100 = 37. Other seeds reach other
               values, and the printed seed repeats a run's values. */
            value = a + ((long long)g_seed + (i * span) / runs) % span;
        }
        ChildRun run;
        run_child(id, value, within_ms, &run);
        Buf why = {0};
        check_run(&run, &why);
        if (why.length) {
            passed = 0;
            if (sweep)
                printf("CASE %s: failed run %lld (v=%lld, seed %lu): %s\n", id, i, value, g_seed,
                       why.data);
            else
                printf("CASE %s: failed %s\n", id, why.data);
        }
        free(why.data);
        free(run.out.data);
        free(run.err.data);
        free(run.log.data);
    }
    if (passed) {
        if (sweep)
            printf("CASE %s: passed (seed %lu, %lld runs)\n", id, g_seed, runs);
        else
            printf("CASE %s: passed\n", id);
    }
    fflush(stdout);
    free(id);
    return passed;
}

static void find_self(const char* argv0) {
#if defined(_WIN32)
    (void)argv0;
    GetModuleFileNameA(NULL, g_self, sizeof g_self);
#else
    /* readlink adds no terminator, so one byte is left free and the zero is set by hand. Where the
       link cannot be read, argv[0] has to do. */
    ssize_t n = readlink("/proc/self/exe", g_self, sizeof g_self - 1);
    if (n > 0)
        g_self[n] = 0;
    else
        snprintf(g_self, sizeof g_self, "%s", argv0);
#endif
}

int dt_main(const DriverBinding* binding, int argc, char** argv) {
    g_binding = binding;
    const char* child = NULL;
    const char* ids[256];
    int id_count = 0;
    /* The first argument that is not an option is the table and the rest are case ids. --child and
       --value are passed by run_child and turn this process into the one that plays the case. */
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--column") == 0 && i + 1 < argc)
            g_column = argv[++i];
        else if (strcmp(argv[i], "--child") == 0 && i + 1 < argc)
            child = argv[++i];
        else if (strcmp(argv[i], "--value") == 0 && i + 1 < argc)
            g_value = strtoll(argv[++i], NULL, 10);
        else if (g_table_path == NULL)
            g_table_path = argv[i];
        else if (id_count < 256)
            ids[id_count++] = argv[i];
    }
    if (g_table_path == NULL || !*g_column) {
        fprintf(stderr, "usage: %s --column COLUMN TABLE [CASE_ID ...]\n", argv[0]);
        return 2;
    }
    Buf text = {0};
    const char* error = NULL;
    if (!read_file(g_table_path, &text) ||
        (g_table = parse_json(text.data, text.length, &error)) == NULL) {
        fprintf(stderr, "%s: cannot read the table (%s)\n", g_table_path,
                error ? error : "no file");
        return 2;
    }
    /* Leaves before the seed and the program path are worked out, as only the parent needs them. */
    if (child != NULL)
        return child_main(child);
    find_self(argv[0]);
    const char* seed = getenv("KESTRIN_CASE_SEED");
    /* Setting KESTRIN_CASE_SEED to the seed printed by an earlier run repeats its sweep values;
       otherwise the clock gives a new one. */
    g_seed = seed && *seed ? strtoul(seed, NULL, 10) : (unsigned long)time(NULL) % 2147483647ul;
    printf("host-table driver %s: seed %lu\n", g_column, g_seed);
    int failed = 0;
    JVal* cases = get(g_table, "cases");
    /* Without ids the whole table is run. An unknown id counts as a failure, so a mistyped one
       does not go unnoticed. */
    if (id_count == 0) {
        for (size_t i = 0; cases && i < cases->length; i++)
            failed += !run_case(cases->items[i]);
    } else {
        for (int i = 0; i < id_count; i++) {
            JVal* one = find_case(ids[i]);
            if (one == NULL) {
                printf("CASE %s: failed no such case\n", ids[i]);
                failed++;
            } else {
                failed += !run_case(one);
            }
        }
    }
    /* 1 means that at least one case failed; 2, returned further up, means that the arguments or
       the table could not be used. */
    return failed ? 1 : 0;
}
