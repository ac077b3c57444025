/*
 * Turns a VCD text into lists of timed changes in one pass over its whitespace-separated words.
 * Words up to $enddefinitions give the time unit and map each short identifier to a wire name.
 * After that, a time stamp sets the current time, and each value change is stored at that time
 * under the wire's name. Words that are not understood are noted in the errors and the pass goes
 * on, so a caller has to look at that list too.
 */
#include "support/vcd_reader.hpp"

#include <fstream>
#include <sstream>

namespace tools_test {

VcdFile read_vcd(const std::string& path) {
    VcdFile file;
    std::ifstream in(path);
    if (!in) {
        file.errors.push_back("cannot open " + path);
        return file;
    }
    std::map<std::string, std::string> names; // identifier -> name
    std::string word;
    std::uint64_t now = 0;
    bool in_definitions = true;
    while (in >> word) {
        if (in_definitions) {
            if (word == "$timescale") {
                std::string number;
                std::string unit;
                in >> number;
                // "1ns" or "1 ns"
                const auto digits = number.find_first_not_of("0123456789");
                // "1ns" splits at index 1 into "1" and "ns"; a bare "1" has no such index, so the
                // unit is the next word.
                if (digits != std::string::npos) {
                    unit = number.substr(digits);
                    number = number.substr(0, digits);
                } else {
                    in >> unit;
                }
                const std::map<std::string, std::uint64_t> units{
                    {"ps", 1}, {"ns", 1000}, {"us", 1000000}, {"ms", 1000000000}};
                if (!units.count(unit)) {
                    file.errors.push_back("unknown timescale unit " + unit);
                } else {
                    // "1 ns" gives 1000, so a later stamp #200 becomes 200000 ps.
                    file.timescale_ps = std::stoull(number) * units.at(unit);
                }
                in >> word; // $end
            } else if (word == "$var") {
                std::string type, size, id, name, end;
                in >> type >> size >> id >> name >> end;
                if (type != "wire" || size != "1" || end != "$end") {
                    file.errors.push_back("not a scalar wire: " + name);
                }
                names[id] = name;
                // Creates an empty list, so a declared wire that never changes still appears in
                // the result.
                file.wires[name];
            } else if (word == "$enddefinitions") {
                in >> word;
                in_definitions = false;
            } else if (word[0] == '$' && word != "$end") {
                // Skips the section's body, so that its free text is not taken for declarations.
                while (in >> word && word != "$end") {
                }
            }
            continue;
        }
        if (word[0] == '#') {
            now = std::stoull(word.substr(1)) * file.timescale_ps;
            file.end_ps = now;
        } else if (word == "$dumpvars" || word == "$end") {
            file.errors.push_back("unexpected " + word + " after the definitions");
        } else if (std::string("01xzXZ").find(word[0]) != std::string::npos) {
            // The identifier follows the value without a space: "1!" sets the wire declared as "!"
            // to 1.
            const auto wire = names.find(word.substr(1));
            if (wire == names.end()) {
                file.errors.push_back("change of an undeclared wire: " + word);
            } else {
                file.wires[wire->second].push_back({now, static_cast<char>(std::tolower(word[0]))});
            }
        } else {
            file.errors.push_back("not understood: " + word);
        }
    }
    return file;
}

} // namespace tools_test
