// Linked into the three programs only, and serving one toolchain: the static
// libstdc++ of mingw-w64's GCC 12 (the -static-libstdc++ link of
// cmake/windows.cmake). The programs never throw or catch and run one
// thread, so what that runtime would otherwise pull in for exceptions (the
// unwinder, the exception types, the demangler behind the verbose terminate
// handler) is replaced by an immediate abort, which is what an uncaught
// exception would have come to anyway. It halves each program's size.
//
// The throw helpers and the terminate handler are libstdc++'s internals,
// not an interface, so each build checks that the replacement still fits
// the libstdc++ it links against:
// - Each is defined by its qualified name after the library's own
//   declarations, which compiles only while the library declares it with
//   these parameters and does not define it in a header.
// - Should the library put one of these symbols in an archive member the
//   programs need for something else, the static link fails with a
//   multiple definition rather than taking either copy quietly.
// A check of the compiler's version would refuse a newer GCC whatever it
// changed and pass any change within 12.x; these fail exactly when the
// replacement stops fitting. (A helper a newer library adds in a member of
// its own is not caught: it only brings the exception runtime back, which
// the size benchmark shows.)
#include <bits/functexcept.h>

#include <cstdlib>
#include <exception>
#include <new>

#ifndef __GLIBCXX__
#error "replaces parts of libstdc++: build with GCC's C++ library"
#endif

void __gnu_cxx::__verbose_terminate_handler() { std::abort(); }

void std::__throw_bad_exception() { std::abort(); }
void std::__throw_bad_alloc() { std::abort(); }
void std::__throw_bad_array_new_length() { std::abort(); }
void std::__throw_bad_cast() { std::abort(); }
void std::__throw_bad_typeid() { std::abort(); }
void std::__throw_logic_error(const char*) { std::abort(); }
void std::__throw_domain_error(const char*) { std::abort(); }
void std::__throw_invalid_argument(const char*) { std::abort(); }
void std::__throw_length_error(const char*) { std::abort(); }
void std::__throw_out_of_range(const char*) { std::abort(); }
void std::__throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void std::__throw_runtime_error(const char*) { std::abort(); }
void std::__throw_range_error(const char*) { std::abort(); }
void std::__throw_overflow_error(const char*) { std::abort(); }
void std::__throw_underflow_error(const char*) { std::abort(); }
void std::__throw_system_error(int) { std::abort(); }
void std::__throw_bad_function_call() { std::abort(); }

// Out of memory ends the program, as an uncaught bad_alloc would.
void* operator new(std::size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) std::abort();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
