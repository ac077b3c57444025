// The exit status of k60sim, as --help documents it.
#pragma once

namespace k60sim::cli {

enum ExitCode : int {
    exit_clean = 0,          // idled (or ran the --run-for time) with nothing to report
    exit_diagnosis = 1,      // a chip rule was broken, or a poll can never end ("stuck")
    exit_bad_input = 2,      // bad usage or option, or an image that cannot be loaded
    exit_fault = 3,          // a fault the core cannot continue from (lockup, fault loop)
    exit_no_idle = 4,        // --until-idle: the core did not idle within the time limit
    exit_internal_error = 5, // the simulator itself failed
    exit_guest_failure = 6,  // semihosting: the firmware exited with a status other than 0
};

} // namespace k60sim::cli
