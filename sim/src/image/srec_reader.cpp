// Motorola S-records: "S<type><count><address><data><checksum>" with a ones'
// complement checksum (the S and the hex digits in either case); S1/S2/S3 data with 16/24/32-bit
// addresses, S0 header, S5/S6 counts, S7/S8/S9 end records (their start address is ignored: the
// core starts from the vector table).
#include "image/load_image.hpp"
#include "image/text_records.hpp"

#include "k60sim/error.hpp"

#include <numeric>

namespace k60sim::image {

namespace {

std::string at_line(std::size_t number) {
    return "line " + std::to_string(number) + ": ";
}

// Address bytes of each record type S0..S9 (0 for none defined).
constexpr unsigned address_bytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

} // namespace

Image read_motorola_srec(std::span<const std::uint8_t> bytes) {
    SegmentBuilder builder;
    bool ended = false;
    for (const TextLine& line : text_lines(bytes)) {
        const std::string where = at_line(line.number);
        if (ended) {
            throw Error("corrupt S-record file: " + where + "a record after the end record");
        }
        if (line.text.size() < 2 || (line.text[0] != 'S' && line.text[0] != 's') ||
            line.text[1] < '0' || line.text[1] > '9' || line.text[1] == '4') {
            throw Error("corrupt S-record file: " + where +
                        "a record must start with S0-S3 or S5-S9");
        }
        const unsigned type = static_cast<unsigned>(line.text[1] - '0');
        const auto record = hex_bytes(line.text.substr(2));
        if (!record) {
            throw Error("corrupt S-record file: " + where +
                        "bad hex digits (or an odd number of them)");
        }
        const unsigned width = address_bytes[type];
        if (record->size() < 2 + width || record->size() != 1u + (*record)[0]) {
            throw Error("corrupt S-record file: " + where +
                        "the record's length does not match its byte count (truncated?)");
        }
        const unsigned sum = std::accumulate(record->begin(), record->end() - 1, 0u);
        if (((~sum) & 0xFF) != record->back()) {
            throw Error("corrupt S-record file: " + where + "bad checksum");
        }
        std::uint64_t address = 0;
        for (unsigned i = 0; i < width; ++i) {
            address = (address << 8) | (*record)[1 + i];
        }
        const std::span<const std::uint8_t> payload(record->data() + 1 + width,
                                                    record->size() - 2 - width);
        if (type >= 1 && type <= 3) {
            builder.add(address, payload, "corrupt S-record file: " + where);
        } else if (type >= 7) {
            ended = true;
        }
    }
    if (!ended) {
        throw Error("truncated S-record file: no S7, S8 or S9 end record");
    }
    return builder.take_image(Format::motorola_srec, "S-record");
}

} // namespace k60sim::image
