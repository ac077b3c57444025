// libFuzzer target for the formatting engine: random formats and argument lists
// through `printk`, checked against the independent model.
//
// Input layout: one control byte, the format up to the first 0x00 byte, then the
// argument bytes, decoded in the order the format takes its values: 4 bytes
// (little-endian) per number or character, and for "%s" one length byte (0xFF:
// a null pointer) followed by that many characters (up to the first NUL).
//
// Every buffer the engine touches is allocated to its exact size, so that
// AddressSanitizer reports a read past the format's or a string's NUL and a
// store past the predicted length.
#include "fuzz_target.hpp"

#include "engine.hpp"
#include "printk_model.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using printk_model::ArgKind;
using printk_model::Argument;

constexpr std::size_t max_arguments = 32;
// A %s string is at most this long, so that long formats stay cheap.
constexpr std::size_t max_string = 64;
// Outputs up to this many characters are stored and compared byte by byte;
// longer ones (wide fields) are only counted.
constexpr std::uint64_t max_compared = 1 << 12;
// Counting costs one engine step per character: beyond this the run is skipped,
// unless printk_fuzz_count_everything() lifts the limit.
std::uint64_t max_counted = 1 << 16;

[[noreturn]] void fail(const std::string& what, std::string_view format) {
    std::fprintf(stderr, "printk differs from its model: %s\nformat (%zu bytes):", what.c_str(),
                 format.size());
    for (const char c : format) {
        std::fprintf(stderr, " %02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (unsigned i = 0; i < 4; ++i) {
            w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return w;
    }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
    void skip(std::size_t n) { at_ = std::min(bytes_.size(), at_ + n); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::vector<Argument> decode_arguments(const std::vector<ArgKind>& kinds, Reader& in) {
    std::vector<Argument> args;
    for (const ArgKind kind : kinds) {
        Argument arg{kind, 0, std::nullopt};
        if (kind == ArgKind::string) {
            const std::uint8_t length = in.byte();
            if (length != 0xFF) {
                const auto rest = in.rest();
                const std::size_t wanted =
                    std::min<std::size_t>(length % (max_string + 1), rest.size());
                std::string text;
                for (std::size_t i = 0; i < wanted && rest[i] != 0; ++i) {
                    text += static_cast<char>(rest[i]);
                }
                in.skip(wanted);
                arg.text = std::move(text);
            }
        } else if (kind != ArgKind::count_target) {
            arg.value = in.word();
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The engine's view of the arguments: one machine word per value, as the
// variadic call passes them. On x86-64 a 32-bit value sits in the low half of
// its 8-byte slot, which is what va_arg(ap, int) reads back.
struct ArgumentList {
    std::vector<std::unique_ptr<char[]>> strings;
    std::vector<int> count_targets;
    std::array<std::uintptr_t, max_arguments> slots{};
};

constexpr int untouched_target = 0x5A5A5A5A;

void build(ArgumentList& list, const std::vector<Argument>& args) {
    list.count_targets.assign(args.size(), untouched_target);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Argument& arg = args[i];
        if (arg.kind == ArgKind::string) {
            if (arg.text) {
                auto copy = std::make_unique<char[]>(arg.text->size() + 1);
                std::memcpy(copy.get(), arg.text->data(), arg.text->size());
                copy[arg.text->size()] = '\0';
                list.slots[i] = reinterpret_cast<std::uintptr_t>(copy.get());
                list.strings.push_back(std::move(copy));
            } else {
                list.slots[i] = 0;
            }
        } else if (arg.kind == ArgKind::count_target) {
            list.slots[i] = reinterpret_cast<std::uintptr_t>(&list.count_targets[i]);
        } else {
            list.slots[i] = arg.value;
        }
    }
}

int call_printk(PRINTK_INFO* info, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = printk(info, format, ap);
    va_end(ap);
    return count;
}

template <std::size_t... I>
int call_with_slots(PRINTK_INFO* info, const char* format,
                    const std::array<std::uintptr_t, max_arguments>& slots,
                    std::index_sequence<I...>) {
    return call_printk(info, format, slots[I]...);
}

std::string* sink_output = nullptr;
void sink(engine_char c) {
    sink_output->push_back(static_cast<char>(c));
}

// One call of printk with a fresh argument list; checks the count and the
// "%n" targets, returns the count.
int run(PRINTK_INFO& info, const char* format, std::string_view format_view,
        const std::vector<Argument>& args, const printk_model::Prediction& expected) {
    ArgumentList list;
    build(list, args);
    const int count =
        call_with_slots(&info, format, list.slots, std::make_index_sequence<max_arguments>{});
    // Beyond an int the engine's count wraps like an unsigned int: compare the
    // low 32 bits.
    if (static_cast<std::uint32_t>(count) != static_cast<std::uint32_t>(expected.count)) {
        fail("count " + std::to_string(count) + ", model " + std::to_string(expected.count),
             format_view);
    }
    std::size_t stored = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].kind != ArgKind::count_target) {
            continue;
        }
        if (stored >= expected.stored.size() ||
            static_cast<std::uint32_t>(list.count_targets[i]) !=
                static_cast<std::uint32_t>(expected.stored[stored])) {
            fail("%n target " + std::to_string(stored) + " holds " +
                     std::to_string(list.count_targets[i]),
                 format_view);
        }
        ++stored;
    }
    return count;
}

} // namespace

void printk_fuzz_count_everything() {
    max_counted = UINT64_MAX;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    const std::uint8_t control = in.byte();
    const auto rest = in.rest();
    std::size_t format_length = 0;
    while (format_length < rest.size() && rest[format_length] != 0) {
        ++format_length;
    }
    const std::string_view format_view(reinterpret_cast<const char*>(rest.data()), format_length);
    in.skip(format_length + 1);

    const auto kinds = printk_model::arguments_taken(format_view);
    if (kinds.size() > max_arguments) {
        return -1;
    }
    const auto args = decode_arguments(kinds, in);

    // The format is the last thing in its allocation: one byte past the NUL is
    // outside it.
    auto format = std::make_unique<char[]>(format_length + 1);
    std::memcpy(format.get(), format_view.data(), format_length);
    format[format_length] = '\0';

    const auto counted = printk_model::predict(format_view, args, false);
    if (counted.count > max_counted) {
        return -1;
    }

    // A destination that is neither function nor buffer: counted only.
    int other_dest = static_cast<std::int8_t>(control);
    if (other_dest == PRINTK_DEST_FUNC || other_dest == PRINTK_DEST_BUFFER) {
        other_dest = 0;
    }
    PRINTK_INFO nowhere{};
    nowhere.dest = other_dest;
    run(nowhere, format.get(), format_view, args, counted);

    if (counted.count > max_compared) {
        return 0;
    }
    const auto expected = printk_model::predict(format_view, args, true);

    const std::size_t length = expected.bytes.size();
    auto buffer = std::make_unique<char[]>(length);
    PRINTK_INFO to_buffer{};
    to_buffer.dest = PRINTK_DEST_BUFFER;
    to_buffer.loc = reinterpret_cast<decltype(to_buffer.loc)>(buffer.get());
    const int count = run(to_buffer, format.get(), format_view, args, expected);
    const auto* end = reinterpret_cast<const char*>(to_buffer.loc);
    if (end != buffer.get() + length) {
        fail("loc moved by " + std::to_string(end - buffer.get()) + ", model " +
                 std::to_string(length),
             format_view);
    }
    if (std::memcmp(buffer.get(), expected.bytes.data(), length) != 0) {
        fail("bytes \"" + std::string(buffer.get(), length) + "\", model \"" + expected.bytes +
                 "\"",
             format_view);
    }

    std::string through_function;
    sink_output = &through_function;
    PRINTK_INFO to_function{};
    to_function.dest = PRINTK_DEST_FUNC;
    to_function.func = sink;
    run(to_function, format.get(), format_view, args, expected);
    sink_output = nullptr;
    if (through_function.size() != static_cast<std::size_t>(count) ||
        std::memcmp(through_function.data(), buffer.get(), through_function.size()) != 0) {
        fail("the function destination differs from the buffer destination", format_view);
    }
    return 0;
}
