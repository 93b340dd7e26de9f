// How the machine and its tools say that something failed and why: a Result holds either a
// value or the reason, one sentence for the person who asked. The reasons are shown as they
// stand, so a caller that knows more puts its context in front rather than rewording them.
// The DOS services keep DOS's own convention (an error code, and the machine's last error as
// INT 21h leaves it), which is the interface DOS programs are written against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pc {

// The reason something failed; it converts to a Result of any type.
class Failure {
  public:
    explicit Failure(std::string why) : why_(std::move(why)) {}
    const std::string& why() const { return why_; }
    // The same reason after `prefix` ("cannot mount A: " + why).
    Failure context(std::string_view prefix) && {
        why_.insert(0, prefix);
        return std::move(*this);
    }

  private:
    std::string why_;
};

inline Failure fail(std::string why) {
    return Failure(std::move(why));
}

template <class T>
class [[nodiscard]] Result {
  public:
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure>) Result(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *std::get_if<0>(checked()); }
    const T& value() const& { return *std::get_if<0>(checked()); }
    T&& value() && { return std::move(*std::get_if<0>(checked())); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    template <class U>
    T value_or(U&& other) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(other));
    }

    const std::string& why() const { return failed().why(); }
    // The failure, to hand on as another type's Result.
    Failure failure() const& { return failed(); }
    Failure failure() && {
        failed();
        return std::move(*std::get_if<1>(&v_));
    }
    Result context(std::string_view prefix) && {
        if (!ok()) return std::move(*this).failure().context(prefix);
        return std::move(*this);
    }

  private:
    // Taking the value of a failure is a fault of the caller: it stops here, saying why,
    // rather than reading what is not there.
    auto* checked() {
        if (!ok()) misused(failed().why());
        return &v_;
    }
    const auto* checked() const {
        if (!ok()) misused(failed().why());
        return &v_;
    }
    [[noreturn]] static void misused(const std::string& why) {
        std::fprintf(stderr, "a result was taken for what it is not: %s\n", why.c_str());
        std::abort();
    }
    const Failure& failed() const {
        if (ok()) misused("(it did not fail)");
        return *std::get_if<1>(&v_);
    }
    std::variant<T, Failure> v_;
};

// Success or the reason for a failure: `return {};` succeeds.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : why_(std::move(failure).why()), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& why() const {
        if (!failed_) {
            std::fputs("a result was taken for what it is not: (it did not fail)\n", stderr);
            std::abort();
        }
        return why_;
    }
    Failure failure() const { return Failure(why()); }
    Result context(std::string_view prefix) && {
        if (failed_) why_.insert(0, prefix);
        return std::move(*this);
    }

  private:
    std::string why_;
    bool failed_ = false;
};

}  // namespace pc
