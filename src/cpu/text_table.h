// Constant texts stored compactly: back to back, found through small offsets.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Texts stored back to back, each ending in its NUL, and found through a table of
// small offsets: far less flash than a table of pointers. A text that is the tail
// of another one ("12 kBytes..." in "512 kBytes...") is not stored again but
// found inside it. Built at compile time from one string literal holding the texts
// separated by "\0" and, for each entry, the number of its text in that literal.
template <typename Offset, size_t StoredBytes, size_t Entries>
struct TextTable {
    char texts[StoredBytes];
    Offset offsets[Entries];

    const char* operator[](uint32_t entry) const { return &texts[offsets[entry]]; }
};

template <size_t N>
struct TextList {
    const char (&chars)[N];

    // Where text `number` starts in the literal; N past the last text.
    consteval size_t start(size_t number) const {
        size_t position = 0;
        for (; number != 0 && position < N; ++position) {
            if (chars[position] == '\0') {
                --number;
            }
        }
        return number == 0 ? position : N;
    }
    consteval size_t count() const {
        size_t texts = 0;
        while (start(texts) < N) {
            ++texts;
        }
        return texts;
    }
    consteval size_t length(size_t number) const {
        size_t end = start(number);
        while (chars[end] != '\0') {
            ++end;
        }
        return end - start(number);
    }
    consteval bool ends_with(size_t text, size_t tail) const {
        const size_t text_length = length(text);
        const size_t tail_length = length(tail);
        if (tail_length > text_length) {
            return false;
        }
        for (size_t i = 0; i < tail_length; ++i) {
            if (chars[start(text) + text_length - tail_length + i] != chars[start(tail) + i]) {
                return false;
            }
        }
        return true;
    }
    // The text that stores text `number`: the longest (then the first) text that
    // ends with it, which is stored itself.
    consteval size_t host(size_t number) const {
        size_t best = number;
        for (size_t other = 0; other < count(); ++other) {
            if (ends_with(other, number) &&
                (length(other) > length(best) || (length(other) == length(best) && other < best))) {
                best = other;
            }
        }
        return best;
    }
    consteval size_t stored_bytes() const {
        size_t bytes = 0;
        for (size_t number = 0; number < count(); ++number) {
            if (host(number) == number) {
                bytes += length(number) + 1;
            }
        }
        return bytes;
    }
};

// Not constexpr: reached while a table is built, it stops the build.
inline void text_table_is_wrong() {}

template <typename Offset, TextList list, size_t Entries>
consteval auto make_texts(const uint8_t (&text_of_entry)[Entries]) {
    constexpr size_t stored = list.stored_bytes();
    static_assert(stored - 1 <= static_cast<Offset>(~Offset{0}), "texts too long for the offsets");
    TextTable<Offset, stored, Entries> table{};
    size_t stored_at[sizeof(list.chars)] = {};
    size_t next = 0;
    for (size_t number = 0; number < list.count(); ++number) {
        if (list.host(number) == number) {
            stored_at[number] = next;
            for (size_t i = 0; i <= list.length(number); ++i) {
                table.texts[next++] = list.chars[list.start(number) + i];
            }
        }
    }
    for (size_t entry = 0; entry < Entries; ++entry) {
        const size_t number = text_of_entry[entry];
        if (number >= list.count()) {
            text_table_is_wrong(); // a text number past the end of the list
        }
        const size_t host = list.host(number);
        table.offsets[entry] =
            static_cast<Offset>(stored_at[host] + list.length(host) - list.length(number));
        // Each entry must find exactly its own text.
        for (size_t i = 0; i <= list.length(number); ++i) {
            if (table.texts[table.offsets[entry] + i] != list.chars[list.start(number) + i]) {
                text_table_is_wrong();
            }
        }
    }
    return table;
}
