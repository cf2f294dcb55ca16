/* Output and argument helpers over kernel32 for a host without a C runtime. */
#include "no_crt.h"

enum { kStdOutput = (unsigned long)-11, kUtf8 = 65001 };

static unsigned long TextLength(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

void WriteText(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, TextLength(text), &written, 0);
}

void WriteNumber(int64_t value) {
    char digits[24];
    int at = (int)sizeof digits - 1;
    const bool negative = value < 0;
    /* Counted on the negative side, which holds every int64_t. */
    int64_t rest = negative ? value : -value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits[--at] = '-';
    WriteText(digits + at);
}

void WriteBool(bool value) {
    WriteText(value ? "true" : "false");
}

/* The first word is the program, quoted or not; the others are split at
 * spaces and tabs (the stage passes no quoted words). */
int CommandLineWords(char (*words)[kWordBytes], int capacity) {
    const uint16_t* at = GetCommandLineW();
    int count = 0;
    if (*at == '"') {
        for (++at; *at != 0 && *at != '"'; ++at) {
        }
        if (*at == '"')
            ++at;
    }
    while (*at != 0 && *at != ' ' && *at != '\t')
        ++at;
    for (;;) {
        while (*at == ' ' || *at == '\t')
            ++at;
        if (*at == 0 || count == capacity)
            return count;
        const uint16_t* word = at;
        while (*at != 0 && *at != ' ' && *at != '\t')
            ++at;
        /* At most three UTF-8 bytes per unit: 85 units fit in 255 bytes. */
        const int units = at - word < kWordBytes / 3 ? (int)(at - word) : kWordBytes / 3;
        const int bytes =
            WideCharToMultiByte(kUtf8, 0, word, units, words[count], kWordBytes - 1, 0, 0);
        words[count][bytes > 0 ? bytes : 0] = '\0';
        ++count;
    }
}

int32_t ParseNumber(const char* text, int32_t fallback) {
    int32_t value = 0;
    if (*text == '\0')
        return fallback;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > 100000000)
            return fallback;
        value = value * 10 + (*text - '0');
    }
    return value;
}

bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
