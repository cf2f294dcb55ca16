/* A host in a folder of its own that loads the SDK from another folder, as a
 * Windows application that keeps the SDK's bin/ apart would.
 * Usage: windows_load_from_folder FULL-WINDOWS-PATH-OF-THE-SDK-DLL
 * LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the DLLs the SDK
 * imports (the service DLLs, Qt, the compiler runtime) in the SDK's folder
 * (plain LoadLibrary looks beside the host and fails with error 126).
 * Prints the cipher of one fixed non-ASCII text and exits 0 when all went well. */
#include "DorvKestrinMemberServiceSDK.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef const char* (*EncryptStringRC4Fn)(const char*);

/* "Grüße, 東京" in UTF-8. */
static const char kText[] = "Gr\xC3\xBC\xC3\x9F"
                            "e, \xE6\x9D\xB1\xE4\xBA\xAC";

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: windows_load_from_folder FULL-PATH-OF-THE-DLL\n");
        return 2;
    }
    wchar_t path[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) {
        fprintf(stderr, "the path does not fit: %s\n", argv[1]);
        return 2;
    }
    HMODULE sdk = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (sdk == NULL) {
        fprintf(stderr, "LoadLibraryExW failed with error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    /* The SDK loaded is the one asked for, not one found elsewhere. */
    wchar_t loaded[MAX_PATH];
    DWORD length = GetModuleFileNameW(sdk, loaded, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || _wcsicmp(loaded, path) != 0) {
        fprintf(stderr, "the SDK was loaded from %ls\n", length ? loaded : L"(unknown)");
        return 1;
    }
    EncryptStringRC4Fn encrypt =
        (EncryptStringRC4Fn)(void (*)(void))GetProcAddress(sdk, "EncryptStringRC4");
    if (encrypt == NULL) {
        fprintf(stderr, "no EncryptStringRC4 export\n");
        return 1;
    }
    const char* cipher = encrypt(kText);
    /* Two uppercase hex digits per UTF-8 byte of the text. */
    size_t digits = cipher ? strlen(cipher) : 0;
    if (digits != 2 * strlen(kText) || strspn(cipher, "0123456789ABCDEF") != digits) {
        fprintf(stderr, "EncryptStringRC4 gave \"%s\"\n", cipher ? cipher : "(null)");
        return 1;
    }
    printf("EncryptStringRC4: %s\n", cipher);
    return 0;
}
