# The cipher key setting: KESTRIN_RC4_KEY, 18 printable ASCII characters
# (0x21..0x7E). Validated here without ever printing it, and handed to the code
# as a generated header of numeric code units, so no value can change what the
# code does. The units are stored masked: each is XORed with a mask byte that
# has its high bit set, so no byte of the stored key is printable and a scan
# of the built library for text (ASCII or UTF-16) cannot show it. The mask is
# drawn from the key's SHA-256, so the same key always gives the same header.
#
# Where the key comes from, first match wins:
#   - the cache option KESTRIN_RC4_KEY (a developer's -D; kept in CMakeCache.txt);
#   - the file named by KESTRIN_RC4_KEY_FILE (cache option or environment; one
#     line end at its very end, LF, CRLF or a lone CR, is no part of the key), or
#     the environment variable KESTRIN_RC4_KEY: read at every configure and
#     never written to the build tree, so a release build's tree holds no copy.
#     The tree remembers only that its key comes from outside, and a later
#     configure without it stops instead of quietly taking another key;
#   - otherwise a random key, made once per build tree and kept in it.

set(KESTRIN_RC4_KEY "" CACHE STRING
    "Cipher key: exactly 18 printable ASCII characters, 0x21 to 0x7E (random per build tree when empty)")
set(KESTRIN_RC4_KEY_FILE "" CACHE FILEPATH
    "File holding the cipher key (read at configure time, never copied into the build tree)")
mark_as_advanced(KESTRIN_RC4_KEY KESTRIN_RC4_KEY_FILE)

set(_kestrin_key_length 18)
set(_kestrin_key_file "${CMAKE_BINARY_DIR}/kestrin/rc4-key.txt")

# Makes a random key of the allowed form from the system's secure random source.
function(_kestrin_random_key out_var)
    set(_alphabet "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
    string(LENGTH "${_alphabet}" _alphabet_length) # 94
    if(EXISTS "/dev/urandom")
        file(READ "/dev/urandom" _random LIMIT 256 HEX)
    else()
        message(FATAL_ERROR "No secure random source for a build key; set KESTRIN_RC4_KEY")
    endif()
    set(_key "")
    set(_count 0)
    string(LENGTH "${_random}" _hex_length)
    set(_pos 0)
    while(_count LESS _kestrin_key_length AND _pos LESS _hex_length)
        string(SUBSTRING "${_random}" ${_pos} 2 _byte_hex)
        math(EXPR _pos "${_pos} + 2")
        math(EXPR _byte "0x${_byte_hex}")
        # 188 = 2 * 94: keep only bytes that map evenly onto the alphabet.
        if(_byte LESS 188)
            math(EXPR _index "${_byte} % ${_alphabet_length}")
            string(SUBSTRING "${_alphabet}" ${_index} 1 _char)
            string(APPEND _key "${_char}")
            math(EXPR _count "${_count} + 1")
        endif()
    endwhile()
    if(NOT _count EQUAL _kestrin_key_length)
        message(FATAL_ERROR "Could not draw a random build key")
    endif()
    set(${out_var} "${_key}" PARENT_SCOPE)
endfunction()

# The one reading of a key file, byte for byte (CMake's text reading would
# quietly drop a CR): its bytes as hexadecimal, less one line end at the very
# end (LF, CRLF or a lone CR, as editors on any system leave it). Whatever else
# the file holds counts as part of the key, and the checks below refuse it.
function(_kestrin_read_key_file path out_var)
    file(READ "${path}" _hex HEX)
    string(TOLOWER "${_hex}" _hex)
    string(REGEX REPLACE "(0d0a|0a|0d)$" "" _hex "${_hex}")
    set(${out_var} "${_hex}" PARENT_SCOPE)
endfunction()

set(_kestrin_key_path "${KESTRIN_RC4_KEY_FILE}")
if(_kestrin_key_path STREQUAL "")
    set(_kestrin_key_path "$ENV{KESTRIN_RC4_KEY_FILE}")
endif()
if(NOT "${KESTRIN_RC4_KEY}" STREQUAL "")
    string(HEX "${KESTRIN_RC4_KEY}" _kestrin_key_hex)
    set(_kestrin_key_origin "KESTRIN_RC4_KEY")
elseif(NOT _kestrin_key_path STREQUAL "")
    if(NOT EXISTS "${_kestrin_key_path}" OR IS_DIRECTORY "${_kestrin_key_path}")
        message(FATAL_ERROR "KESTRIN_RC4_KEY_FILE names no readable file: ${_kestrin_key_path}")
    endif()
    _kestrin_read_key_file("${_kestrin_key_path}" _kestrin_key_hex)
    set(_kestrin_key_origin "the key file (KESTRIN_RC4_KEY_FILE)")
    set(_KESTRIN_RC4_KEY_EXTERNAL ON CACHE INTERNAL "The cipher key comes from outside the build tree")
elseif(NOT "$ENV{KESTRIN_RC4_KEY}" STREQUAL "")
    string(HEX "$ENV{KESTRIN_RC4_KEY}" _kestrin_key_hex)
    set(_kestrin_key_origin "the environment variable KESTRIN_RC4_KEY")
    set(_KESTRIN_RC4_KEY_EXTERNAL ON CACHE INTERNAL "The cipher key comes from outside the build tree")
elseif(_KESTRIN_RC4_KEY_EXTERNAL)
    message(FATAL_ERROR
        "This build tree was configured with its cipher key from KESTRIN_RC4_KEY_FILE or the "
        "environment variable KESTRIN_RC4_KEY, and neither is set now. Set the same one again "
        "(the tree keeps no copy of the key), or configure a new build tree.")
else()
    if(NOT EXISTS "${_kestrin_key_file}")
        _kestrin_random_key(_new_key)
        file(WRITE "${_kestrin_key_file}" "${_new_key}")
        file(CHMOD "${_kestrin_key_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    _kestrin_read_key_file("${_kestrin_key_file}" _kestrin_key_hex)
    set(_kestrin_key_origin "the build tree's random key (${_kestrin_key_file})")
    message(WARNING
        "KESTRIN_RC4_KEY is not set: this build tree uses a random cipher key of its own. "
        "A release build must set its own key.")
endif()

# Check the form by its bytes; the message names what is wrong, never the value.
string(LENGTH "${_kestrin_key_hex}" _kestrin_hex_length)
math(EXPR _kestrin_byte_count "${_kestrin_hex_length} / 2")
if(NOT _kestrin_byte_count EQUAL _kestrin_key_length)
    message(FATAL_ERROR
        "${_kestrin_key_origin} must be exactly ${_kestrin_key_length} characters long; "
        "it has ${_kestrin_byte_count} bytes.")
endif()

# Every byte is checked before it becomes text again, so nothing but the 94
# printable characters ever reaches a CMake string.
set(_kestrin_key "")
set(_pos 0)
while(_pos LESS _kestrin_hex_length)
    string(SUBSTRING "${_kestrin_key_hex}" ${_pos} 2 _byte_hex)
    math(EXPR _byte "0x${_byte_hex}")
    math(EXPR _index "${_pos} / 2 + 1")
    if(_byte LESS 33 OR _byte GREATER 126)
        message(FATAL_ERROR
            "${_kestrin_key_origin}: character ${_index} is not printable ASCII from 0x21 to 0x7E "
            "(no space, no control or non-ASCII character).")
    endif()
    string(ASCII ${_byte} _char)
    string(APPEND _kestrin_key "${_char}")
    math(EXPR _pos "${_pos} + 2")
endwhile()

string(SHA256 _kestrin_mask_hex "kestrin-rc4-key-mask:${_kestrin_key}")
set(_kestrin_masked "")
set(_kestrin_mask "")
set(_pos 0)
while(_pos LESS _kestrin_hex_length)
    string(SUBSTRING "${_kestrin_key_hex}" ${_pos} 2 _byte_hex)
    math(EXPR _byte "0x${_byte_hex}")
    string(SUBSTRING "${_kestrin_mask_hex}" ${_pos} 2 _mask_hex)
    math(EXPR _mask_byte "0x${_mask_hex} | 0x80")
    math(EXPR _masked_byte "${_byte} ^ ${_mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR _mask_byte "${_mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
    if(_pos GREATER 0)
        string(APPEND _kestrin_masked ", ")
        string(APPEND _kestrin_mask ", ")
    endif()
    string(APPEND _kestrin_masked "${_masked_byte}")
    string(APPEND _kestrin_mask "${_mask_byte}")
    math(EXPR _pos "${_pos} + 2")
endwhile()

set(KESTRIN_RC4_KEY_HEADER_DIR "${CMAKE_BINARY_DIR}/kestrin/include")
set(_kestrin_header_text
"// Generated at configure time from the cipher key setting. Do not edit.
#pragma once
#define KESTRIN_RC4_KEY_LENGTH ${_kestrin_key_length}
// Unit k of the key is KESTRIN_RC4_KEY_MASKED[k] ^ KESTRIN_RC4_KEY_MASK[k].
#define KESTRIN_RC4_KEY_MASKED ${_kestrin_masked}
#define KESTRIN_RC4_KEY_MASK ${_kestrin_mask}
")
# Rewrite only on change, so a reconfigure does not rebuild everything.
set(_kestrin_header "${KESTRIN_RC4_KEY_HEADER_DIR}/KestrinRc4KeyUnits.h")
if(EXISTS "${_kestrin_header}")
    file(READ "${_kestrin_header}" _kestrin_old_header)
else()
    set(_kestrin_old_header "")
endif()
if(NOT _kestrin_old_header STREQUAL _kestrin_header_text)
    file(WRITE "${_kestrin_header}" "${_kestrin_header_text}")
endif()

unset(_kestrin_key)
unset(_kestrin_key_path)
unset(_kestrin_key_hex)
unset(_kestrin_masked)
unset(_kestrin_mask)
unset(_kestrin_mask_hex)
unset(_kestrin_header_text)
unset(_kestrin_old_header)
