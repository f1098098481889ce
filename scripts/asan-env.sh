# Sourced by the scripts that run the sanitizer build (build-asan/).
# - A failed allocation returns null: the programs answer it with "Not
#   enough memory!", which the tests check; ASan's default would abort.
# - Leaks are reported and fail the run: LeakSanitizer works in this
#   container (it stops the threads with ptrace). Where ptrace is forbidden
#   it cannot run; set ASAN_OPTIONS=detect_leaks=0 there.
# - Any undefined behaviour ends the program with a stack trace.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
