// A time-ordered record that a long run cannot grow without bound. Once it
// holds 2 * limit entries it forgets its oldest ones, keeping the last `limit`
// at least, and never one that a consumer may still ask about: an entry goes
// only when the next one is settled (has happened) before the earliest time
// still needed, so the state in force just before that time stays. Appends
// cost O(1) amortised. Without a policy, or with limit 0, it keeps every entry.
#pragma once

#include "k60sim/types.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace k60sim {

// Shared by every history of a chip.
struct HistoryPolicy {
    std::size_t limit = 0; // 0: the whole run
    // The earliest time a consumer may still ask about, given the time now; none
    // set: only the limit counts.
    std::function<Picoseconds(Picoseconds now)> needed_from;
};

// `settled`: when an entry has fully happened (a pin change's time, a
// character's end).
template <class Entry, Picoseconds (*settled)(const Entry&)>
class BoundedHistory {
  public:
    void follow(const HistoryPolicy* policy) { policy_ = policy; }

    // Appends `entry`, made at `now`; `forget` sees the entries about to be
    // dropped first, so that the owner can fold them into what it keeps.
    template <class Forget>
    void push_back(const Entry& entry, Picoseconds now, Forget&& forget) {
        if (policy_ && policy_->limit != 0 &&
            entries_.size() >= std::max(trim_at_, 2 * policy_->limit)) {
            trim(now, forget);
        }
        entries_.push_back(entry);
    }
    void push_back(const Entry& entry, Picoseconds now) {
        push_back(entry, now, [](std::span<const Entry>) {});
    }

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    Entry& back() { return entries_.back(); }
    const Entry& back() const { return entries_.back(); }

  private:
    template <class Forget>
    void trim(Picoseconds now, Forget& forget) {
        const std::size_t limit = policy_->limit;
        const Picoseconds floor =
            policy_->needed_from ? policy_->needed_from(now) : static_cast<Picoseconds>(-1);
        std::size_t dropped = 0;
        while (dropped < entries_.size() - limit && settled(entries_[dropped + 1]) < floor) {
            ++dropped;
        }
        if (dropped != 0) {
            forget(std::span<const Entry>(entries_.data(), dropped));
            entries_.erase(entries_.begin(),
                           entries_.begin() + static_cast<std::ptrdiff_t>(dropped));
        }
        // What a consumer still needs stays; look again once `limit` more came.
        trim_at_ = entries_.size() + limit;
    }

    const HistoryPolicy* policy_ = nullptr;
    std::size_t trim_at_ = 0;
    std::vector<Entry> entries_;
};

} // namespace k60sim
