// Worst-case stack depth from GCC's per-function stack use and call graph
// (-fcallgraph-info=su: one .ci file per object, in VCG form).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

struct StackPath {
    std::uint32_t bytes = 0;
    std::vector<std::string> functions; // from the root down, by their short names
    bool bounded = true;                // false if a frame on it is dynamic and unbounded
};

class CallGraph {
  public:
    // Reads every .ci file below `directory`. Throws std::runtime_error.
    void read_directory(const std::string& directory);
    void read_file(const std::string& path);

    // Adds `bytes` to the frame of the function with the ELF symbol `symbol`
    // (what the stack-use report leaves out). Returns false if it has no frame.
    bool add_frame_bytes(const std::string& symbol, std::uint32_t bytes);

    // Calls through a function pointer go to one of `targets` (by short name).
    void set_indirect_targets(const std::vector<std::string>& targets);

    // The deepest chain of frames from `root` (a short name). Throws for an
    // unknown root or a recursion.
    StackPath deepest_from(const std::string& root) const;

    // Callees on the graph that no .ci file defines (assembly, library): each
    // counts 0 bytes.
    std::set<std::string> undefined_callees() const;

    std::size_t functions() const { return frames_.size(); }

  private:
    struct Frame {
        std::uint32_t bytes = 0;
        bool bounded = true;
        std::string short_name;
    };
    std::string title_of(const std::string& short_name) const;
    StackPath deepest(const std::string& title, std::set<std::string>& on_path) const;

    std::map<std::string, Frame> frames_;                // by node title
    std::map<std::string, std::set<std::string>> calls_; // title -> callee titles
    std::map<std::string, std::string> short_names_;     // every title seen -> short name
    std::vector<std::string> indirect_targets_;
};

} // namespace bench
