/*
 * Gives each kind of semihosting handle its own behaviour behind the Handle interface and keeps
 * the open ones in a table of numbered slots. A factory function builds the handle,
 * HandleTable::add takes ownership and returns the guest's number, and find turns that number back
 * into a pointer that is good until close. Console handles pass bytes to the ConsoleStreams they
 * refer to, and host files own a descriptor and charge their writes to one shared WriteBudget.
 * Both hold references, so the console and the budget must outlive the handles.
 */
#include "core/semihosting_handles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace k60sim::core {

namespace {

class ConsoleInput final : public Handle {
  public:
    explicit ConsoleInput(ConsoleStreams& console) : console_(console) {}
    bool is_tty() const override { return true; }
    Read read(std::span<std::uint8_t> into) override { return {console_.take_input(into), 0}; }

  private:
    ConsoleStreams& console_;
};

class ConsoleOutput final : public Handle {
  public:
    ConsoleOutput(ConsoleStreams& console, HostStream stream)
        : console_(console), stream_(stream) {}
    bool is_tty() const override { return true; }
    Reply write(std::span<const std::uint8_t> bytes) override {
        console_.put(stream_, bytes);
        return {0, 0};
    }

  private:
    ConsoleStreams& console_;
    HostStream stream_;
};

// The magic "SHFB" and one byte of feature bits, SH_EXT_EXIT_EXTENDED (bit 0)
// and SH_EXT_STDOUT_STDERR (bit 1).
constexpr std::array<std::uint8_t, 5> feature_bytes{'S', 'H', 'F', 'B', 0x03};

class FeaturesFile final : public Handle {
  public:
    Read read(std::span<std::uint8_t> into) override {
        // position_ never exceeds the five bytes, since seek refuses more and read advances only
        // by what it copied, so the subtraction cannot wrap. At position 4 a 16-byte read gives 1
        // byte and the next gives 0, the end of the file.
        const std::size_t count = std::min(into.size(), feature_bytes.size() - position_);
        std::copy_n(feature_bytes.begin() + static_cast<std::ptrdiff_t>(position_), count,
                    into.begin());
        position_ += count;
        return {count, 0};
    }
    Reply seek(std::uint32_t position) override {
        // The size itself is allowed: position 5 is the end, where a read gives 0 bytes.
        if (position > feature_bytes.size()) {
            return failed(EINVAL);
        }
        position_ = position;
        return {0, 0};
    }
    Reply length() const override { return {static_cast<std::uint32_t>(feature_bytes.size()), 0}; }

  private:
    std::size_t position_ = 0;
};

class HostFile final : public Handle {
  public:
    HostFile(int fd, WriteBudget& budget) : fd_(fd), budget_(budget) {}
    ~HostFile() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // What fits in the budget.
    Reply write(std::span<const std::uint8_t> bytes) override {
        // With a limit of 100 and 90 written, a 16-byte write has room for 10: it writes those,
        // sets ENOSPC and returns 6, the bytes not written.
        Reply reply;
        // The comparison keeps the unsigned subtraction from wrapping if the limit is set below
        // what is already written.
        const std::uint64_t room =
            budget_.written < budget_.limit ? budget_.limit - budget_.written : 0;
        const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
        std::size_t done = 0;
        while (done < allowed) {
            const ssize_t wrote = ::write(fd_, bytes.data() + done, allowed - done);
            if (wrote <= 0) {
                // A write of 0 bytes counts as an error too, or the loop would never end.
                reply.error = wrote < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        // Bytes written before an error count as well, and so does overwriting: the budget bounds
        // bytes written, not file sizes.
        budget_.written += done;
        // A host error leaves done below allowed, so its errno value is kept. An empty write
        // succeeds even with the budget used up.
        if (done == allowed && allowed < bytes.size()) {
            reply.error = ENOSPC;
            if (!budget_.noted) {
                budget_.noted = true;
                budget_.note("semihosting: host files took the write limit of " +
                             std::to_string(budget_.limit) +
                             " bytes (--semihosting-write-limit): SYS_WRITE to them writes no "
                             "more (ENOSPC)");
            }
        }
        reply.result = static_cast<std::uint32_t>(bytes.size() - done);
        return reply;
    }

    Read read(std::span<std::uint8_t> into) override {
        const ssize_t count = ::read(fd_, into.data(), into.size());
        if (count < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(count), 0};
    }

    Reply seek(std::uint32_t position) override {
        if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
            return failed(errno);
        }
        return {0, 0};
    }

    Reply length() const override {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            return failed(errno);
        }
        // 0xFFFFFFFF would read as the failure.
        if (static_cast<std::uint64_t>(status.st_size) >= semihosting_failure) {
            return failed(EOVERFLOW);
        }
        return {static_cast<std::uint32_t>(status.st_size), 0};
    }

  private:
    int fd_;
    WriteBudget& budget_;
};

} // namespace

std::unique_ptr<Handle> console_input(ConsoleStreams& console) {
    return std::make_unique<ConsoleInput>(console);
}

std::unique_ptr<Handle> console_output(ConsoleStreams& console, HostStream stream) {
    return std::make_unique<ConsoleOutput>(console, stream);
}

std::unique_ptr<Handle> features_file() {
    return std::make_unique<FeaturesFile>();
}

std::unique_ptr<Handle> host_file(int fd, WriteBudget& budget) {
    return std::make_unique<HostFile>(fd, budget);
}

std::uint32_t HandleTable::add(std::unique_ptr<Handle> handle) {
    // The count of one bits from the bottom is the lowest free slot: used_ = 0b1011 gives slot 2,
    // handle 3.
    const auto slot = static_cast<unsigned>(std::countr_one(used_));
    used_ |= std::uint64_t{1} << slot;
    handles_[slot] = std::move(handle);
    return slot + 1;
}

Handle* HandleTable::find(std::uint32_t number) const {
    // Zero and numbers past the table are ruled out first, which keeps the shift and the index in
    // range.
    if (number == 0 || number > max_handles || (used_ >> (number - 1) & 1) == 0) {
        return nullptr;
    }
    return handles_[number - 1].get();
}

bool HandleTable::close(std::uint32_t number) {
    if (find(number) == nullptr) {
        return false;
    }
    // Destroying the handle closes a host file's descriptor; with its bit cleared, the number can
    // be given out again by add.
    handles_[number - 1].reset();
    used_ &= ~(std::uint64_t{1} << (number - 1));
    return true;
}

} // namespace k60sim::core
