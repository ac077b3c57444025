// The fuzz target's entry points, for libFuzzer and for the replay driver.
#pragma once

#include <cstddef>
#include <cstdint>

// Checks one input; returns 0, or -1 for an input it does not take.
// Aborts with a description when printk and its model differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Lets the target run inputs of any output length, however long they take.
void printk_fuzz_count_everything();
