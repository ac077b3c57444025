// Names for addresses and addresses for names, from an image's ELF symbols.
#pragma once

#include "image/image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::image {

class SymbolTable {
  public:
    SymbolTable() = default;
    explicit SymbolTable(const Image& image);

    // A global symbol of that name wins over a local one.
    std::optional<std::uint32_t> address_of(std::string_view name) const;
    bool is_function(std::string_view name) const;

    // The function that holds `pc`: one whose extent covers it, else the code
    // label or function closest below it in the same code section; "" if none.
    std::string function_at(std::uint32_t pc) const;

  private:
    std::vector<Symbol> by_name_;
    std::vector<Symbol> code_;
    std::vector<CodeSection> sections_;
};

} // namespace k60sim::image
