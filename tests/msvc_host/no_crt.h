/* What a host built for the MSVC target without any C runtime needs of
 * Windows: the few kernel32 functions it calls, declared here since no
 * Windows SDK headers are at hand, and small output and argument helpers on
 * top of them. */
#ifndef KESTRIN_NO_CRT_H
#define KESTRIN_NO_CRT_H

#include <stdbool.h>
#include <stdint.h>

typedef void* Handle;
typedef unsigned long (*ThreadStart)(void* argument);

__declspec(dllimport) Handle GetStdHandle(unsigned long which);
__declspec(dllimport) int WriteFile(Handle file, const void* bytes, unsigned long count,
                                    unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned int status);
__declspec(dllimport) void Sleep(unsigned long milliseconds);
__declspec(dllimport) const uint16_t* GetCommandLineW(void);
__declspec(dllimport) int WideCharToMultiByte(unsigned int codePage, unsigned long flags,
                                              const uint16_t* wide, int wideLength, char* bytes,
                                              int byteLength, const char* defaultChar,
                                              int* usedDefault);
__declspec(dllimport) Handle
    CreateThread(void* attributes, uintptr_t stackSize, ThreadStart start, void* argument,
                 unsigned long flags, unsigned long* threadId);

/* Standard output, written at once (no buffer to lose at ExitProcess). */
void WriteText(const char* text);
void WriteNumber(int64_t value);
void WriteBool(bool value);

/* The command line's words after the program's name, as UTF-8, at most
 * `capacity` of them, each cut at 85 UTF-16 units. Returns how many there are. */
enum { kWordBytes = 256 };
int CommandLineWords(char (*words)[kWordBytes], int capacity);

/* A decimal number; `fallback` when the text is not one. */
int32_t ParseNumber(const char* text, int32_t fallback);
bool SameText(const char* a, const char* b);

#endif /* KESTRIN_NO_CRT_H */
