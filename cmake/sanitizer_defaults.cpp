// The sanitizers' settings in the sanitized build, compiled into every program of it, so that
// a test binary started by hand behaves as it does under CTest. The environment variables
// (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) still override them. Weak, so that a program with
// settings of its own (the script host) keeps them.

extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// Only leaks inside third-party libraries belong here. fontconfig and WebKit's JavaScript
// engine keep allocations from web view creation for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk\n";
}
