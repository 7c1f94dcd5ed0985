// Errors travel as values beside results; nothing in product code throws.
// Both are [[nodiscard]]: an error left alone must say so with a cast to
// void and a comment why.
#pragma once

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Error {
public:
    Error() = default;
    static Error make(std::string text) {
        Error e;
        e.failed_ = true;
        e.text_ = std::move(text);
        return e;
    }
    // True when an operation failed.
    explicit operator bool() const { return failed_; }
    const std::string& text() const { return text_; }

private:
    bool failed_ = false;
    std::string text_;
};

// A result and its error; read with structured bindings: auto [v, err] = f();
template <class T>
struct [[nodiscard]] Result {
    T value{};
    Error err;
};

}  // namespace platform
