// _k60sim: the Python face of k60sim::Machine, as thin as the Python package
// (python/k60sim) needs. Settings are read by the command line's own parser, so
// that a keyword of Board() takes what the option takes and fails with its words.
// k60sim::Error and the parser's UsageError become ValueError (a missing image
// FileNotFoundError); nothing here calls back into Python while the simulation
// runs, so runs release the GIL.
#include "machine_setup.hpp"
#include "options.hpp"

#include "k60sim/console_uart.hpp"
#include "k60sim/machine.hpp"
#include "text/duration_text.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

using namespace k60sim;

// The names Python receives as the first item of a run's outcome, so renaming one changes what
// scripts compare with. The switch has no default, which lets a compiler warn when an enumerator
// is added without a name here.
const char* reason_name(StopReason reason) {
    switch (reason) {
    case StopReason::idle:
        return "idle";
    case StopReason::time_limit:
        return "time_limit";
    case StopReason::returned:
        return "returned";
    case StopReason::diagnosis:
        return "diagnosis";
    case StopReason::fault:
        return "fault";
    case StopReason::breakpoint:
        return "breakpoint";
    case StopReason::exited:
        return "exited";
    }
    // Reached only by a value that none of the cases lists.
    return "unknown";
}

using RunOutcome = std::tuple<std::string, std::string, std::int32_t>;

// Flattens a RunResult into plain C++ types. The run methods call this while the GIL is released,
// so it must not create Python objects; pybind11 turns the tuple into a Python one after the call
// guard has taken the GIL back.
RunOutcome outcome(const RunResult& result) {
    return {reason_name(result.reason), result.message, result.exit_status};
}

// Copies the data into a new Python object, so the GIL must be held. The result is bytes because
// pybind11 decodes a std::string as UTF-8, which fails on arbitrary data.
py::bytes as_bytes(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The view only borrows the Python object's buffer, so the contents are copied out before
// returning. The length comes from the object, so zero bytes inside the data are kept.
std::vector<std::uint8_t> from_bytes(const py::bytes& bytes) {
    const std::string_view view = bytes;
    return {view.begin(), view.end()};
}

// An image that is not there: FileNotFoundError, with the loader's words.
class MissingImage : public Error {
  public:
    using Error::Error;
};

// One board: the machine and its console, kept as it is sent so that a reader
// gets what is new without a copy of the whole run's.
class BoardMachine {
  public:
    // `arguments`: the image and command-line settings, e.g. {"a.elf", "--sdid=0x104A"}.
    explicit BoardMachine(const std::vector<std::string>& arguments) {
        // The views borrow the strings of `arguments`, which stay alive until the constructor
        // returns.
        const std::vector<std::string_view> views(arguments.begin(), arguments.end());
        // Parsing comes first because the machine is built from the parsed settings; a bad option
        // throws before any machine exists.
        const cli::CliOptions options = cli::parse_options(views);
        machine_ = std::make_unique<Machine>(options.settings);
        // Installed before set-up, so a console byte sent that early would be kept too. The
        // callback captures `this`, so the object must stay where it was built. It runs during
        // runs without the GIL and therefore touches only a C++ vector.
        machine_->set_console_listener([this](std::uint8_t byte) { console_.push_back(byte); });
        try {
            cli::set_up_machine(*machine_, options);
        } catch (const Error& e) {
            // The file is looked for only after set-up has failed: an image that exists but is
            // rejected keeps its own error, and only an absent one changes type.
            if (!std::filesystem::exists(options.image)) {
                throw MissingImage(e.what());
            }
            // A bare throw passes on the original exception with its dynamic type, which the
            // translator below relies on.
            throw;
        }
    }

    Machine& machine() { return *machine_; }
    std::size_t console_size() const { return console_.size(); }
    py::bytes console_from(std::size_t offset) const {
        // Clamping keeps the subtraction below from wrapping. With 10 bytes held, offset 4 gives
        // the last 6, and offset 12 becomes 10 and gives empty bytes.
        offset = std::min(offset, console_.size());
        return {reinterpret_cast<const char*>(console_.data()) + offset, console_.size() - offset};
    }

  private:
    // A pointer, because the machine can be built only in the constructor's body, once the options
    // are parsed.
    std::unique_ptr<Machine> machine_;
    // Only ever appended to, so an offset a reader remembers from console_size() stays valid for
    // console_from().
    std::vector<std::uint8_t> console_;
};

// Python has no character type, so the port arrives as a string. Its size counts UTF-8 bytes, so
// an empty string, "PTC" and a single non-ASCII letter are all refused; "C" with 17 gives {'C',
// 17}.
Pin pin_of(const std::string& port, unsigned number) {
    if (port.size() != 1) {
        throw Error("a port is one letter, not '" + port + "'");
    }
    return {port[0], number};
}

} // namespace

// The name must match the extension file's name, or Python's import finds no initialisation
// function.
PYBIND11_MODULE(_k60sim, module) {
    module.doc() = "k60sim's Machine API (use k60sim.Board)";

    // Registered in this order: pybind11 tries the last one first.
    py::register_exception_translator([](std::exception_ptr thrown) {
        // MissingImage derives from Error, so its handler has to stand first or it would become a
        // ValueError. An exception that no handler here matches leaves the translator, and
        // pybind11 offers it to the next one.
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const MissingImage& e) {
            PyErr_SetString(PyExc_FileNotFoundError, e.what());
        } catch (const Error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const cli::UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    module.def(
        "parse_duration",
        [](std::string_view text, std::string_view what) {
            return cli::parse_duration(text, what);
        },
        "Picoseconds of a time such as '50ms', as the command line reads it.");
    module.def(
        "options",
        [] {
            // Owned strings in a vector of pairs, which pybind11's STL conversion turns into a
            // list of tuples.
            std::vector<std::pair<std::string, bool>> names;
            for (const auto& [name, takes_value] : cli::option_names()) {
                names.emplace_back(name, takes_value);
            }
            return names;
        },
        "The command line's options: (name, takes a value), as --help lists them.");
    module.def(
        "format_duration", [](Picoseconds time) { return format_duration_approximately(time); },
        "A time in picoseconds as messages show it, e.g. '8.957 ms'.");

    using GilFree = py::call_guard<py::gil_scoped_release>;
    // GilFree is on the three methods that run the simulation. Methods that take or return
    // py::bytes must not get it, since their bodies handle Python objects.
    py::class_<BoardMachine>(module, "Machine")
        .def(py::init<const std::vector<std::string>&>(), py::arg("arguments"))
        .def(
            "run_for",
            [](BoardMachine& b, Picoseconds duration) {
                return outcome(b.machine().run_for(duration));
            },
            GilFree())
        .def(
            "run_until_idle",
            [](BoardMachine& b, Picoseconds limit) {
                return outcome(b.machine().run_until_idle(limit));
            },
            GilFree())
        .def(
            "call",
            [](BoardMachine& b, const std::string& function, const std::vector<std::uint32_t>& args,
               Picoseconds limit) { return b.machine().call(function, args, limit); },
            GilFree())
        .def_property_readonly("now", [](BoardMachine& b) { return b.machine().now(); })
        .def_property_readonly("instructions",
                               [](BoardMachine& b) { return b.machine().instructions(); })
        .def("console_size", &BoardMachine::console_size)
        .def("console_from", &BoardMachine::console_from)
        .def("send_to_console",
             [](BoardMachine& b, const py::bytes& bytes) {
                 // Stamped with the present simulated time, as are the button and interrupt calls
                 // below; Python gives no start time of its own.
                 b.machine().send_to_uart(console_uart, from_bytes(bytes), b.machine().now());
             })
        .def("press_button",
             [](BoardMachine& b, std::string_view button, Picoseconds duration) {
                 b.machine().press_button(button, b.machine().now(), duration);
             })
        .def("raise_interrupt",
             [](BoardMachine& b, unsigned line, std::optional<Picoseconds> duration) {
                 // None from Python arrives as an empty optional and is passed on as such.
                 b.machine().raise_interrupt(line, b.machine().now(), duration);
             })
        .def("read_memory",
             [](BoardMachine& b, std::uint32_t address, std::size_t length) {
                 return as_bytes(b.machine().read_memory(address, length));
             })
        .def("write_memory",
             [](BoardMachine& b, std::uint32_t address, const py::bytes& bytes) {
                 b.machine().write_memory(address, from_bytes(bytes));
             })
        .def("symbol",
             [](BoardMachine& b, std::string_view name) { return b.machine().symbol(name); })
        .def("pin_level",
             [](BoardMachine& b, const std::string& port, unsigned number) {
                 return b.machine().pin_level(pin_of(port, number));
             })
        .def("leds",
             [](BoardMachine& b) {
                 std::vector<std::pair<std::string, bool>> leds;
                 for (const LedSummary& led : b.machine().summary().leds) {
                     leds.emplace_back(led.name, led.lit);
                 }
                 return leds;
             })
        .def("pwm",
             [](BoardMachine& b) {
                 // Both figures come from one summary, so they describe the same moment; Python
                 // gets them as a tuple, frequency first.
                 const Summary summary = b.machine().summary();
                 return std::make_pair(summary.pwm_frequency_hz, summary.pwm_duty);
             })
        .def("diagnostics", [](BoardMachine& b) { return b.machine().diagnostics(); })
        .def("semihosting_output", [](BoardMachine& b, bool standard_error) {
            return as_bytes(b.machine().semihosting_output(
                standard_error ? HostStream::standard_error : HostStream::standard_output));
        });
}
