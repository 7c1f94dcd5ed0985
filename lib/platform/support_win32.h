// Private to the *_win32.cpp files (and Windows-side test helpers): the one
// header besides them that includes <windows.h>.
#pragma once

#include <windows.h>

#include <cstring>
#include <type_traits>

namespace platform::win32 {

// A function of a module loaded at run time, typed by the caller as
// decltype(&::TheFunction): the system's own declaration then fixes the
// signature and calling convention, so a mismatch cannot compile (in 32-bit
// code a wrong convention would corrupt the stack only at run time).
// nullptr when the module or the function is missing.
template <class Fn>
Fn systemFunction(HMODULE module, const char* name) {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>,
                  "name the function's type as decltype(&::Function)");
    FARPROC p = module != nullptr ? GetProcAddress(module, name) : nullptr;
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(p));
    std::memcpy(&fn, &p, sizeof(fn));
    return fn;
}

}  // namespace platform::win32
