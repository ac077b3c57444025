/*
 * Draws recorded pin traces over a time window as one SVG picture, written to the stream piece by
 * piece. write_svg refuses an empty window first, because the mapping from time to x divides by
 * the window's length. Picture then writes the title, one row per trace and the time axis. A row
 * is clipped to what its trace knows: the rest is hatched, the known part becomes polylines, and
 * dense runs of edges become bands labelled by describe_clock. SVG paints in document order, so
 * what is written later lies on top.
 */
#include "tools/waveform/svg_writer.hpp"

#include "k60sim/error.hpp"
#include "tools/waveform/time_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace k60sim::tools {
namespace {

// Picture geometry, in pixels.
constexpr double picture_width = 1000;
constexpr double label_width = 150;
constexpr double right_margin = 30;
// 1000 - 150 - 30 = 820 px for the whole window: over 8.2 us one pixel is 10 ns, and edges less
// than 30 ns apart count as too close.
constexpr double plot_width = picture_width - label_width - right_margin;
constexpr double title_height = 36;
// The 22 px that signal_height leaves free are split above and below the signal. The labels of a
// trace stand in the upper 11 px, so shrinking the row makes them collide with the row above.
constexpr double row_height = 48;
constexpr double signal_height = 26;
constexpr double axis_height = 44;
// Edges closer than this are drawn as a band: a viewer cannot tell them apart.
constexpr double min_edge_spacing = 3;

// One decimal is a tenth of a pixel, finer than the picture shows. The buffer is ample for pixel
// coordinates, the only values passed here.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Makes text fit for element content and double-quoted attributes. It builds a new string instead
// of replacing in place, so the '&' of an inserted entity is not escaped again: "a<b" gives
// "a&lt;b". The apostrophe stays as it is, so the result does not suit single-quoted attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, which a plain char above 0x7f
        // can be, hence the cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Takes the largest unit not above the value: 48e6 gives "48 MHz". The entry with scale 1 accepts
// what is left, so 0.5 gives "0.5 Hz". The unit is chosen before rounding to four digits, so
// 999'960 gives "1000 kHz".
std::string frequency_text(double hz) {
    static constexpr std::array<std::pair<double, const char*>, 4> units{
        {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1, "Hz"}}};
    for (const auto& [scale, name] : units) {
        if (hz >= scale || scale == 1) {
            char text[48];
            std::snprintf(text, sizeof text, "%.4g %s", hz / scale, name);
            return text;
        }
    }
    return {};
}

// A tick step from the 1-2-5 series giving at most about ten ticks.
Picoseconds tick_step(Picoseconds span) {
    // Tries 1, 2, 5, 10, 20, 50 and so on until the span holds at most ten whole steps. A span of
    // 1'000'000 ps still holds 20 steps of 50'000 but only 10 of 100'000, so the step is 100 ns.
    // With a tick on both ends that makes eleven.
    Picoseconds step = 1;
    while (true) {
        for (Picoseconds factor : {Picoseconds(1), Picoseconds(2), Picoseconds(5)}) {
            if (span / (step * factor) <= 10) {
                return step * factor;
            }
        }
        step *= 10;
    }
}

// Draws one diagram. It holds references to the stream and the diagram, so both must outlive it,
// and it relies on a window that is not empty.
class Picture {
  public:
    Picture(std::ostream& out, const SvgDiagram& diagram) : out_(out), diagram_(diagram) {}

    void draw() {
        // The height grows with the number of rows: three traces take 36 + 3 * 48 + 44 = 224 px.
        const double height =
            title_height + row_height * static_cast<double>(diagram_.traces.size()) + axis_height;
        // The hatching is defined once under the id "unknown", and draw_unknown refers to it by
        // that id, so the two must be renamed together.
        out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(picture_width)
             << "\" height=\"" << number(height) << "\" viewBox=\"0 0 " << number(picture_width)
             << ' ' << number(height) << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
             << "<defs><pattern id=\"unknown\" width=\"6\" height=\"6\" "
                "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
                "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#bbb\" stroke-width=\"2\"/>"
                "</pattern></defs>\n"
             << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
             << "<text x=\"" << number(label_width) << "\" y=\"22\" font-size=\"15\">"
             << escaped(diagram_.title) << "</text>\n";
        for (std::size_t row = 0; row < diagram_.traces.size(); ++row) {
            draw_row(diagram_.traces[row], title_height + row_height * static_cast<double>(row));
        }
        // Comes after the rows so that the dashed tick lines run over them.
        draw_axis(title_height + row_height * static_cast<double>(diagram_.traces.size()));
        out_ << "</svg>\n";
    }

  private:
    // Maps a time linearly to a pixel: in a window from 0 to 1'000'000 ps, 500'000 lands at 150 +
    // 820 / 2 = 560. The differences are taken on integers before the conversion to double, which
    // keeps short windows late in a run exact. Callers pass only times from the window's start up
    // to its end.
    double x_of(Picoseconds time) const {
        const double span = static_cast<double>(diagram_.to - diagram_.from);
        return label_width + plot_width * static_cast<double>(time - diagram_.from) / span;
    }

    void draw_row(const PinTrace& trace, double top) {
        // y grows downwards in SVG, so the high level has the smaller y. The first row starts at
        // 36, which puts high at 47 and low at 73.
        const double high = top + (row_height - signal_height) / 2;
        const double low = high + signal_height;
        out_ << "<text x=\"10\" y=\"" << number(high + 11) << "\" font-weight=\"bold\">"
             << escaped(upper(trace.name)) << "</text>\n";
        if (!trace.caption.empty()) {
            out_ << "<text x=\"10\" y=\"" << number(high + 26) << "\" fill=\"#555\">"
                 << escaped(trace.caption) << "</text>\n";
        }
        out_ << "<line x1=\"" << number(label_width) << "\" y1=\"" << number(top + row_height)
             << "\" x2=\"" << number(label_width + plot_width) << "\" y2=\""
             << number(top + row_height) << "\" stroke=\"#eee\"/>\n";

        const Picoseconds known_from = std::max(trace.begin, diagram_.from);
        const Picoseconds known_to = std::min(trace.end, diagram_.to);
        // The trace and the window do not overlap, which also covers a trace with an empty
        // recording. The whole row is hatched and its labels are left out.
        if (known_from >= known_to) {
            draw_unknown(diagram_.from, diagram_.to, high, low);
            return;
        }
        if (known_from > diagram_.from) {
            draw_unknown(diagram_.from, known_from, high, low);
        }
        if (known_to < diagram_.to) {
            draw_unknown(known_to, diagram_.to, high, low);
        }

        // The level at the window's start, then the changes inside it.
        bool level = trace.initial_level;
        // Edges before the known span only settle the level it starts with. Later ones are kept if
        // they differ from the level before them, so the kept changes alternate between high and
        // low, as the drawing and the duty measurement expect.
        std::vector<PinEdge> changes;
        for (const PinEdge& edge : trace.edges) {
            if (edge.time < known_from) {
                level = edge.level;
                continue;
            }
            // Stopping here relies on the edges being in time order. An edge exactly at the end is
            // outside, as the span is half-open.
            if (edge.time >= known_to) {
                break;
            }
            const bool current = changes.empty() ? level : changes.back().level;
            if (edge.level != current) {
                changes.push_back(edge);
            }
        }
        draw_levels(level, changes, known_from, known_to, high, low);
        draw_labels(trace.labels, high);
    }

    // Each label centred over its span, if the span lies inside the window and is
    // wide enough to hold it.
    void draw_labels(const std::vector<TraceLabel>& labels, double high) {
        for (const TraceLabel& label : labels) {
            if (label.from < diagram_.from || label.to > diagram_.to) {
                continue;
            }
            const double x0 = x_of(label.from);
            const double x1 = x_of(label.to);
            // The width is estimated at 7 px per byte of text, so a label of five letters needs 35
            // px. Too narrow a span drops its label rather than letting it run into its
            // neighbours.
            if (x1 - x0 < 7.0 * static_cast<double>(label.text.size())) {
                continue;
            }
            out_ << "<text x=\"" << number((x0 + x1) / 2) << "\" y=\"" << number(high - 3)
                 << "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#555\">"
                 << escaped(label.text) << "</text>\n";
        }
    }

    void draw_unknown(Picoseconds from, Picoseconds to, double high, double low) {
        out_ << "<rect x=\"" << number(x_of(from)) << "\" y=\"" << number(high) << "\" width=\""
             << number(x_of(to) - x_of(from)) << "\" height=\"" << number(low - high)
             << "\" fill=\"url(#unknown)\"/>\n";
    }

    // Draws the known span as polylines interrupted by bands. Each change adds two points at the
    // same x, the old level and then the new one, which makes the vertical stroke. `level` is the
    // level just left of the change in hand.
    void draw_levels(bool level, const std::vector<PinEdge>& changes, Picoseconds from,
                     Picoseconds to, double high, double low) {
        std::string points;
        const auto point = [&points](double x, double y) {
            points += number(x) + ',' + number(y) + ' ';
        };
        const auto flush = [this, &points] {
            if (!points.empty()) {
                out_ << "<polyline points=\"" << points
                     << "\" fill=\"none\" stroke=\"#1a6\" stroke-width=\"1.5\"/>\n";
                points.clear();
            }
        };
        point(x_of(from), level ? high : low);
        std::size_t i = 0;
        while (i < changes.size()) {
            // A run of edges too close to tell apart becomes one band.
            std::size_t run_end = i;
            // The distance is measured between neighbours, not from the start of the run, so a
            // steady fast clock chains into one band however long it lasts.
            while (run_end + 1 < changes.size() &&
                   x_of(changes[run_end + 1].time) - x_of(changes[run_end].time) <
                       min_edge_spacing) {
                ++run_end;
            }
            // A band takes at least three edges. Two close edges are a single narrow pulse, which
            // is still drawn as a line.
            if (run_end - i >= 2) {
                const double x0 = x_of(changes[i].time);
                const double x1 = x_of(changes[run_end].time);
                // Leads the line up to the band before ending it, so that no gap shows on the
                // left.
                point(x0, level ? high : low);
                flush();
                const std::vector<PinEdge> run(changes.begin() + static_cast<std::ptrdiff_t>(i),
                                               changes.begin() +
                                                   static_cast<std::ptrdiff_t>(run_end) + 1);
                draw_band(x0, x1, high, low, describe_clock(run));
                // The line resumes at the band's right side with the level that the last edge of
                // the run left behind.
                level = changes[run_end].level;
                point(x1, level ? high : low);
                i = run_end + 1;
                continue;
            }
            const double x = x_of(changes[i].time);
            point(x, level ? high : low);
            level = changes[i].level;
            point(x, level ? high : low);
            ++i;
        }
        // Holds the last level to the end of the known span. Without any changes this makes one
        // flat line.
        point(x_of(to), level ? high : low);
        flush();
    }

    // A band is at least 1 px wide, so edges falling on the same x stay visible. The label needs 8
    // px to spare: "100 MHz, 50 %" has 13 characters and is shown only if the band is wider than
    // 99 px.
    void draw_band(double x0, double x1, double high, double low, const std::string& label) {
        out_ << "<rect x=\"" << number(x0) << "\" y=\"" << number(high) << "\" width=\""
             << number(std::max(x1 - x0, 1.0)) << "\" height=\"" << number(low - high)
             << "\" fill=\"#1a6\" fill-opacity=\"0.35\" stroke=\"#1a6\"/>\n";
        // Roughly 7 px per character of the label.
        if (!label.empty() && x1 - x0 > 7.0 * static_cast<double>(label.size()) + 8) {
            out_ << "<text x=\"" << number((x0 + x1) / 2) << "\" y=\""
                 << number((high + low) / 2 + 4) << "\" text-anchor=\"middle\">" << escaped(label)
                 << "</text>\n";
        }
    }

    void draw_axis(double top) {
        const double y = top + 8;
        out_ << "<line x1=\"" << number(label_width) << "\" y1=\"" << number(y) << "\" x2=\""
             << number(label_width + plot_width) << "\" y2=\"" << number(y)
             << "\" stroke=\"black\"/>\n";
        const Picoseconds step = tick_step(diagram_.to - diagram_.from);
        // Rounds the start up to a multiple of the step, so ticks stand at round times and not at
        // offsets from the window's start: from 950 with a step of 100 the first is (950 + 99) /
        // 100 * 100 = 1000. A tick right at the window's end is drawn too.
        for (Picoseconds tick = (diagram_.from + step - 1) / step * step; tick <= diagram_.to;
             tick += step) {
            const double x = x_of(tick);
            out_ << "<line x1=\"" << number(x) << "\" y1=\"" << number(y) << "\" x2=\"" << number(x)
                 << "\" y2=\"" << number(y + 5) << "\" stroke=\"black\"/>\n"
                 << "<line x1=\"" << number(x) << "\" y1=\"" << number(title_height) << "\" x2=\""
                 << number(x) << "\" y2=\"" << number(y)
                 << "\" stroke=\"#ddd\" stroke-dasharray=\"2,3\"/>\n"
                 << "<text x=\"" << number(x) << "\" y=\"" << number(y + 20)
                 << "\" text-anchor=\"middle\">" << escaped(format_duration(tick)) << "</text>\n";
        }
    }

    std::ostream& out_;
    const SvgDiagram& diagram_;
};

} // namespace

// The period is the distance from the first to the last rise divided by the periods between them,
// the high time the mean of the completed high pulses. Rises at 0 and 10'000 ps with falls at
// 4'000 and 14'000 give a period of 10'000 and a high time of 4'000: "100 MHz, 40 %".
std::string describe_clock(const std::vector<PinEdge>& edges) {
    std::vector<Picoseconds> rises;
    Picoseconds high_total = 0;
    std::size_t high_count = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!edges[i].level) {
            continue;
        }
        rises.push_back(edges[i].time);
        // A rise at the end of the run has no fall to measure to. It counts for the period but not
        // for the high time.
        if (i + 1 < edges.size() && !edges[i + 1].level) {
            high_total += edges[i + 1].time - edges[i].time;
            ++high_count;
        }
    }
    // Both divisions below need this: one rise spans no period, and without a completed pulse
    // there is no mean.
    if (rises.size() < 2 || high_count == 0) {
        return {};
    }
    const double period =
        static_cast<double>(rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    const double high = static_cast<double>(high_total) / static_cast<double>(high_count);
    char duty[32];
    std::snprintf(duty, sizeof duty, "%.3g %%", 100.0 * high / period);
    return frequency_text(static_cast<double>(picoseconds_per_second) / period) + ", " + duty;
}

void write_svg(std::ostream& out, const SvgDiagram& diagram) {
    if (diagram.to <= diagram.from) {
        throw Error("the picture's time window is empty: " + format_duration(diagram.from) +
                    " to " + format_duration(diagram.to));
    }
    Picture(out, diagram).draw();
}

} // namespace k60sim::tools
