// A time-ordered record that a long run cannot grow without bound. It keeps
// every entry until it holds 2 * limit of them, then forgets the oldest
// `limit`: the last `limit` entries at least are always there, and an append
// costs O(1) amortised. Limit 0 keeps every entry of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace k60sim {

template <class Entry>
class BoundedHistory {
  public:
    void set_limit(std::size_t limit) { limit_ = limit; }

    // Appends `entry`; `forget` sees the entries about to be dropped first, so
    // that the owner can fold them into what it keeps about the past.
    template <class Forget>
    void push_back(const Entry& entry, Forget&& forget) {
        if (limit_ != 0 && entries_.size() >= 2 * limit_) {
            const auto dropped = static_cast<std::ptrdiff_t>(entries_.size() - limit_);
            forget(std::span<const Entry>(entries_.data(), static_cast<std::size_t>(dropped)));
            entries_.erase(entries_.begin(), entries_.begin() + dropped);
            forgotten_ += static_cast<std::uint64_t>(dropped);
        }
        entries_.push_back(entry);
    }
    void push_back(const Entry& entry) {
        push_back(entry, [](std::span<const Entry>) {});
    }

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    Entry& back() { return entries_.back(); }
    const Entry& back() const { return entries_.back(); }
    // Entries dropped since the start of the run.
    std::uint64_t forgotten() const { return forgotten_; }

  private:
    std::size_t limit_ = 0;
    std::vector<Entry> entries_;
    std::uint64_t forgotten_ = 0;
};

} // namespace k60sim
