// Private to the *_win32.cpp files (and Windows-side test helpers): the one
// header besides them that includes <windows.h>.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "os_win32.h"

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

// ---- owners (Owned and Handle are in os_win32.h) ----

// A FindFirstFileW search.
using FindHandle = Owned<HANDLE, &::FindClose, kInvalidHandle, 0>;

// LocalFree gives back null on success.
inline bool freeLocal(HLOCAL p) { return LocalFree(p) == nullptr; }

// A block the system allocated for us with LocalAlloc (FormatMessageW's
// text, CommandLineToArgvW's list), held as the pointer type it is read by.
template <class T>
using LocalMemory = Owned<T, &freeLocal, 0>;

// GetEnvironmentStringsW's block.
using EnvironmentStrings = Owned<wchar_t*, &::FreeEnvironmentStringsW, 0>;

// ---- FILETIME ----

// A FILETIME as its count of 100 ns ticks since 1601-01-01 UTC, and back;
// fromFileTime and toFileTime (os_win32.h) take the count to wall-clock time.
inline uint64_t ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME fileTime(uint64_t count) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(count);
    ft.dwHighDateTime = static_cast<DWORD>(count >> 32);
    return ft;
}

// ---- calls that fill a buffer of the caller's size ----

// The longest path Windows handles, in UTF-16 units and its terminating null.
inline constexpr DWORD kLongestPath = 32768;

struct BufferText {
    std::wstring text;
    DWORD error = ERROR_SUCCESS;  // why the call failed; ERROR_SUCCESS with a text
};

// The text a call writes into a buffer we size, the buffer grown until the
// text fits. fill(buffer, capacity) makes the call (capacity counts the
// terminating null) and returns what GetFullPathNameW,
// GetEnvironmentVariableW, GetCurrentDirectoryW, GetSystemDirectoryW and
// GetModuleFileNameW return:
//   - below capacity: the text's length; it is in the buffer;
//   - above capacity: the size needed, null included; the call is made again
//     with that much;
//   - capacity itself: the text was cut to fit (GetModuleFileNameW): the
//     buffer doubles, up to kLongestPath, and the call is made again;
//   - 0: an empty text or a failure. The last error is cleared before each
//     call, so 0 with ERROR_SUCCESS left is an empty text (an environment
//     variable set to ""); any other code is the call's failure, which
//     error carries (ERROR_ENVVAR_NOT_FOUND for a variable that is not set).
// A call that answers otherwise (QueryFullProcessImageNameW) is adapted
// in its fill.
template <class Fill>
BufferText bufferText(Fill fill) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(buf.size());
        SetLastError(ERROR_SUCCESS);
        const DWORD n = fill(buf.data(), capacity);
        if (n == 0) return {{}, GetLastError()};
        if (n < capacity) {
            buf.resize(n);
            return {std::move(buf), ERROR_SUCCESS};
        }
        if (n > capacity) {
            buf.resize(n);
        } else {
            if (capacity >= kLongestPath) return {{}, ERROR_INSUFFICIENT_BUFFER};
            buf.resize(static_cast<size_t>(capacity) * 2);
        }
    }
}

}  // namespace platform::win32
