/*
 * Parses the node and edge lines of .ci files into maps keyed by node title, then walks the calls
 * depth first to find the chain whose frames add up to the most bytes. Reading comes first,
 * because a frame can only be enlarged once it exists and reading a definition again replaces it.
 * The indirect targets must also be set before a path is asked for. Callers name functions by
 * short name while the maps use titles, and title_of leads from one to the other.
 */
#include "stack_graph.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

// Node title that stands for the unknown callee of a call through a function pointer; it is never
// looked up as a function itself.
const std::string indirect_call = "__indirect_call";

// The value of `key: "..."` in a VCG line, with its escapes undone ("\n" kept
// as a line break).
std::string field(const std::string& line, const std::string& key) {
    // The marker includes the opening quote, so the value starts right behind it. A line without
    // the key gives an empty string.
    const std::string marker = key + ": \"";
    const auto at = line.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    std::string value;
    for (std::size_t i = at + marker.size(); i < line.size(); ++i) {
        if (line[i] == '"') {
            break;
        }
        // The backslash and the character after it are consumed together, so an escaped quote does
        // not end the value.
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            value += line[i] == 'n' ? '\n' : line[i];
        } else {
            value += line[i];
        }
    }
    return value;
}

// "void {anonymous}::printk_putc(int, int*, PRINTK_INFO*)" -> "printk_putc"; a C
// name stands as its own title.
std::string short_name(const std::string& title, const std::string& label) {
    if (title.find(':') == std::string::npos) {
        return title;
    }
    std::string signature = label.substr(0, label.find('\n'));
    // The parameters go first, since their types can hold spaces and colons that the search below
    // would stop at.
    signature = signature.substr(0, signature.find('('));
    // Matches either character, not the pair: in "void {anonymous}::printk_putc" the last hit is
    // the second colon, which leaves "printk_putc".
    const auto cut = signature.find_last_of(": ");
    return cut == std::string::npos ? signature : signature.substr(cut + 1);
}

} // namespace

void CallGraph::read_directory(const std::string& directory) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file() && entry.path().extension() == ".ci") {
            read_file(entry.path().string());
        }
    }
}

void CallGraph::read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(path + ": cannot read");
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("node:", 0) == 0) {
            const std::string title = field(line, "title");
            const std::string label = field(line, "label");
            // emplace keeps the first short name stored for a title; later nodes with the same
            // title do not change it.
            short_names_.emplace(title, short_name(title, label));
            // "N bytes (static)", "(dynamic)" or "(dynamic,bounded)" on the last
            // line of a definition's label; a declaration has none.
            const auto last = label.substr(label.rfind('\n') + 1);
            const auto bytes_at = last.find(" bytes (");
            if (bytes_at == std::string::npos) {
                continue;
            }
            Frame frame;
            frame.bytes = static_cast<std::uint32_t>(std::stoul(last.substr(0, bytes_at)));
            // The closing parenthesis matters: "(dynamic)" matches, while "(dynamic,bounded)" has
            // a comma after the word and stays bounded, as does "(static)".
            frame.bounded = last.find("dynamic)") == std::string::npos;
            frame.short_name = short_names_[title];
            frames_[title] = frame;
        } else if (line.rfind("edge:", 0) == 0) {
            // A set is enough, because repeated calls to one callee reuse the same stack space and
            // cannot deepen the path.
            calls_[field(line, "sourcename")].insert(field(line, "targetname"));
        }
    }
}

bool CallGraph::add_frame_bytes(const std::string& symbol, std::uint32_t bytes) {
    bool found = false;
    for (auto& [title, frame] : frames_) {
        // The second test accepts titles with a prefix, such as "file.c:name" for "name". The loop
        // does not stop at a match, so every function that fits grows.
        if (title == symbol || title.ends_with(":" + symbol)) {
            frame.bytes += bytes;
            found = true;
        }
    }
    return found;
}

// Replaces the earlier list. The names are resolved when deepest meets an indirect call, so an
// unknown one throws there and not here.
void CallGraph::set_indirect_targets(const std::vector<std::string>& targets) {
    indirect_targets_ = targets;
}

std::string CallGraph::title_of(const std::string& name) const {
    for (const auto& [title, frame] : frames_) {
        if (frame.short_name == name) {
            return title;
        }
    }
    throw std::runtime_error("no stack use recorded for function " + name);
}

// Adds the function's own frame to the deepest path among its callees. With 16 bytes here, one
// callee path of 40 and another of 24 + 32 = 56, the result is 72. Nothing is cached, so a shared
// callee is walked again on each route to it.
StackPath CallGraph::deepest(const std::string& title, std::set<std::string>& on_path) const {
    StackPath path;
    const auto frame = frames_.find(title);
    const auto name = short_names_.find(title);
    path.functions.push_back(name != short_names_.end() ? name->second : title);
    if (frame == frames_.end()) {
        return path; // defined elsewhere: no frame known
    }
    // on_path holds the current chain only, and the title is erased on the way out. A function
    // reached by two separate branches is therefore not taken for recursion.
    if (!on_path.insert(title).second) {
        throw std::runtime_error("recursion through " + frame->second.short_name +
                                 ": the stack has no static bound");
    }
    StackPath below;
    if (const auto callees = calls_.find(title); callees != calls_.end()) {
        for (const std::string& callee : callees->second) {
            std::vector<std::string> targets{callee};
            // Each registered target is tried as if called directly. With none registered, the
            // indirect call adds nothing to the path.
            if (callee == indirect_call) {
                targets.clear();
                for (const std::string& target : indirect_targets_) {
                    targets.push_back(title_of(target));
                }
            }
            for (const std::string& target : targets) {
                StackPath candidate = deepest(target, on_path);
                // The empty test admits a first candidate of 0 bytes, so a callee without a frame
                // still shows up in the chain. On a tie the earlier candidate stays.
                if (candidate.bytes > below.bytes || below.functions.empty()) {
                    below = std::move(candidate);
                }
            }
        }
    }
    on_path.erase(title);
    path.bytes = frame->second.bytes + below.bytes;
    path.bounded = frame->second.bounded && below.bounded;
    path.functions.insert(path.functions.end(), below.functions.begin(), below.functions.end());
    return path;
}

StackPath CallGraph::deepest_from(const std::string& root) const {
    std::set<std::string> on_path;
    return deepest(title_of(root), on_path);
}

// Looks at all recorded edges, whether or not a given root reaches them.
std::set<std::string> CallGraph::undefined_callees() const {
    std::set<std::string> undefined;
    for (const auto& [caller, callees] : calls_) {
        for (const std::string& callee : callees) {
            if (callee != indirect_call && frames_.find(callee) == frames_.end()) {
                const auto name = short_names_.find(callee);
                undefined.insert(name != short_names_.end() ? name->second : callee);
            }
        }
    }
    return undefined;
}

} // namespace bench
