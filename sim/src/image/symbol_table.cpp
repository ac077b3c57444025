/*
 * Answers lookups in both directions from two sorted copies of an image's symbols, one by name for
 * address_of and is_function, one by address for function_at. The constructor builds both, and the
 * binary searches depend on its orders. As everything is copied, the table does not need the image
 * afterwards.
 */
#include "image/symbol_table.hpp"

#include <algorithm>

namespace k60sim::image {

SymbolTable::SymbolTable(const Image& image)
    : by_name_(image.symbols), sections_(image.code_sections) {
    // Among equal names the global ones come first, which is how address_of, taking the first
    // match, prefers them. The stable sort leaves remaining ties in the image's order.
    std::stable_sort(by_name_.begin(), by_name_.end(), [](const Symbol& a, const Symbol& b) {
        return a.name != b.name ? a.name < b.name : a.global && !b.global;
    });
    for (const Symbol& symbol : image.symbols) {
        if (symbol.kind == Symbol::Kind::function || symbol.kind == Symbol::Kind::code_label) {
            code_.push_back(symbol);
        }
    }
    // By address; at one address a sized function comes last, so it wins.
    std::stable_sort(code_.begin(), code_.end(), [](const Symbol& a, const Symbol& b) {
        if (a.address != b.address) {
            return a.address < b.address;
        }
        return a.size < b.size;
    });
}

std::optional<std::uint32_t> SymbolTable::address_of(std::string_view name) const {
    auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                               [](const Symbol& s, std::string_view n) { return s.name < n; });
    if (it == by_name_.end() || it->name != name) {
        return std::nullopt;
    }
    return it->address;
}

bool SymbolTable::is_function(std::string_view name) const {
    auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                               [](const Symbol& s, std::string_view n) { return s.name < n; });
    // Looks at each symbol of the name, since an object may sort ahead of a function that shares
    // it.
    for (; it != by_name_.end() && it->name == name; ++it) {
        if (it->kind == Symbol::Kind::function || it->kind == Symbol::Kind::code_label) {
            return true;
        }
    }
    return false;
}

std::string SymbolTable::function_at(std::uint32_t pc) const {
    // The last code symbol at or below pc.
    auto it = std::upper_bound(code_.begin(), code_.end(), pc,
                               [](std::uint32_t a, const Symbol& s) { return a < s.address; });
    // A sized function covering pc, searching down from the closest symbol.
    for (auto candidate = it; candidate != code_.begin();) {
        --candidate;
        if (candidate->kind == Symbol::Kind::function && candidate->size != 0 &&
            pc < candidate->address + candidate->size) {
            // A label inside the function names the place more precisely.
            const Symbol& closest = *(it - 1);
            // With a function at 0x100 of size 0x20 and a label at 0x110, pc 0x114 gives the label
            // and pc 0x104 the function.
            if (closest.kind == Symbol::Kind::code_label && closest.address > candidate->address) {
                return closest.name;
            }
            return candidate->name;
        }
        // Bounds the downward search: it ends after the first symbol that starts more than 64 KiB
        // below pc and does not cover it.
        if (pc - candidate->address > 0x10000) {
            break;
        }
    }
    if (it == code_.begin()) {
        return {};
    }
    const Symbol& closest = *(it - 1);
    // Without this test, a pc in a gap or in another section would get the name of an unrelated
    // symbol below it.
    const bool same_section =
        std::any_of(sections_.begin(), sections_.end(), [&](const CodeSection& s) {
            return s.index == closest.section && pc >= s.begin && pc < s.end;
        });
    return same_section ? closest.name : std::string{};
}

} // namespace k60sim::image
