// The texts every benchmark runs on, made from fixed seeds so that every run
// and every implementation sees the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct BenchInput {
    const char* name;
    std::string utf8;     // never holds a zero byte
    std::u16string units; // the same text as 16-bit units
};

// The short input's text: 30 bytes of ASCII.
extern const char kShortBenchText[];

// ascii, mixed, runs (1 MiB each) and short (30 bytes), in that order.
const std::vector<BenchInput>& BenchInputs();

// ASCII text of exactly `bytes` bytes, printable characters only.
std::string AsciiText(std::size_t bytes);
