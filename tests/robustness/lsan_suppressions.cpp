// LeakSanitizer's suppressions for k60sim_asan, built into it so that every run
// of it, from a test or by hand, has them.
//
// libunicorn 2.0.1 (Debian 12) leaves 128 bytes of its own unfreed when a boot's
// reset entry points into RAM (seen in a run of mutated images): allocated and
// lost inside the library, which frees the rest of its engine at uc_close. It
// is the library's, not a fault of k60sim that a test could mend, so reports
// whose allocation stack passes through libunicorn are not counted. What
// k60sim allocates itself is still checked: no libunicorn frame is in its stacks.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libunicorn.so\n";
}
