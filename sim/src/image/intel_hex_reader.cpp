// Intel HEX: ":LLAAAATT<data>CC" records with a two's-complement checksum;
// data (00), end of file (01), extended segment (02) and linear (04) addresses;
// the start addresses (03, 05) are read and ignored (the core starts from the
// vector table).
#include "image/load_image.hpp"
#include "image/text_records.hpp"

#include "k60sim/error.hpp"

#include <numeric>

namespace k60sim::image {

namespace {

// Unscoped, so the record's type byte can be switched on directly, and a value outside the list
// reaches the default case.
enum RecordType : std::uint8_t {
    data = 0x00,
    end_of_file = 0x01,
    extended_segment_address = 0x02,
    start_segment_address = 0x03,
    extended_linear_address = 0x04,
    start_linear_address = 0x05,
};

std::string at_line(std::size_t number) {
    return "line " + std::to_string(number) + ": ";
}

} // namespace

// Handles the records in file order, because two pieces of state carry over from line to line:
// `base`, the upper address set by the last address record, and `ended`. The builder collects the
// data and makes the image at the end.
Image read_intel_hex(std::span<const std::uint8_t> bytes) {
    SegmentBuilder builder;
    std::uint64_t base = 0;
    bool ended = false;
    for (const TextLine& line : text_lines(bytes)) {
        const std::string where = at_line(line.number);
        if (ended) {
            throw Error("corrupt Intel HEX file: " + where +
                        "a record after the end-of-file record");
        }
        if (line.text.front() != ':') {
            throw Error("corrupt Intel HEX file: " + where + "a record must start with ':'");
        }
        const auto record = hex_bytes(line.text.substr(1));
        if (!record) {
            throw Error("corrupt Intel HEX file: " + where +
                        "bad hex digits (or an odd number of them)");
        }
        // The 5 fixed bytes are the count, two of address, the type and the checksum. The first
        // test also ensures that byte 0 exists before it is read as the count.
        if (record->size() < 5 || record->size() != 5u + (*record)[0]) {
            throw Error("corrupt Intel HEX file: " + where +
                        "the record's length does not match its byte count (truncated?)");
        }
        // The checksum is part of the sum, so an intact record adds up to a multiple of 256: 02 00
        // 10 00 AB CD sums to 0x18A, and its checksum 76 makes that 0x200.
        const unsigned sum = std::accumulate(record->begin(), record->end(), 0u);
        if ((sum & 0xFF) != 0) {
            throw Error("corrupt Intel HEX file: " + where + "bad checksum");
        }
        const std::uint8_t count = (*record)[0];
        const std::uint32_t offset = static_cast<std::uint32_t>(((*record)[1] << 8) | (*record)[2]);
        // A view into `record` that leaves out the trailing checksum, valid only during this pass
        // of the loop.
        const std::span<const std::uint8_t> payload(record->data() + 4, count);
        switch ((*record)[3]) {
        case data:
            builder.add(base + offset, payload, "corrupt Intel HEX file: " + where);
            break;
        case end_of_file:
            ended = true;
            break;
        case extended_segment_address:
        case extended_linear_address:
            if (count != 2) {
                throw Error("corrupt Intel HEX file: " + where +
                            "an address record must hold 2 bytes");
            }
            // A new address record replaces the base and does not add to it. The value 0x1000
            // gives 0x10000000 as a linear address and 0x10000 as a segment address.
            base = static_cast<std::uint64_t>((payload[0] << 8) | payload[1]);
            base <<= (*record)[3] == extended_linear_address ? 16 : 4;
            break;
        case start_segment_address:
        case start_linear_address:
            break;
        default:
            throw Error("corrupt Intel HEX file: " + where + "unknown record type " +
                        std::to_string((*record)[3]));
        }
    }
    // Without this, a file cut cleanly between two lines would load as a shorter image.
    if (!ended) {
        throw Error("truncated Intel HEX file: no end-of-file record");
    }
    return builder.take_image(Format::intel_hex, "Intel HEX");
}

} // namespace k60sim::image
