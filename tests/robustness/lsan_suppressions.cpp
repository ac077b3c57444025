// LeakSanitizer's suppressions for k60sim_asan, built into it so that every run
// of it, from a test or by hand, has them.
//
// libunicorn 2.0.1 (Debian 12) leaks 128 bytes when the core has run code from
// a RAM page and then writes into that page ten times (a reset entry into RAM
// and the stack at the top of RAM do it): tb_invalidate_phys_page_fast
// allocates a bitmap of the page's code that the library does not free at
// uc_close. It is the library's, not a fault of k60sim that a change here could
// mend, so that allocation alone is not counted; every other leak, k60sim's own
// or the library's, is still reported.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast\n";
}
