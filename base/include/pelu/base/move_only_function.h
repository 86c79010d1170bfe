#pragma once
// MoveOnlyFunction<R(Args...)>: owns one callable that may be move-only (a lambda
// holding a channel, a unique_ptr, ...) and calls it, like std::move_only_function,
// which not every standard library has yet (libc++, the one of macOS, lacks it).
//
// The callable is stored on the heap once, when the function is built; a call is
// one indirect call, without lock or allocation. Built from a null function
// pointer it is empty; calling an empty function is undefined behaviour. Not
// thread-safe: one caller at a time, as for any object.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace pelu::util {

template <class Signature>
class MoveOnlyFunction;

template <class R, class... Args>
class MoveOnlyFunction<R(Args...)> {
 public:
  MoveOnlyFunction() noexcept = default;
  MoveOnlyFunction(std::nullptr_t) noexcept {}

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> &&
             std::is_constructible_v<std::decay_t<F>, F> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  MoveOnlyFunction(F&& f) {  // NOLINT(google-explicit-constructor): converts like std::function
    using Callable = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Callable> || std::is_member_pointer_v<Callable>) {
      if (f == nullptr) return;
    }
    callable_ = std::make_unique<Holder<Callable>>(std::forward<F>(f));
  }

  MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
  MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;
  MoveOnlyFunction(const MoveOnlyFunction&) = delete;
  MoveOnlyFunction& operator=(const MoveOnlyFunction&) = delete;
  MoveOnlyFunction& operator=(std::nullptr_t) noexcept {
    callable_.reset();
    return *this;
  }
  ~MoveOnlyFunction() = default;

  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

  explicit operator bool() const noexcept { return callable_ != nullptr; }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args&&... args) = 0;
  };

  template <class F>
  struct Holder final : Callable {
    template <class G>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): a holder is never copied or moved
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    R call(Args&&... args) override {
      if constexpr (std::is_void_v<R>) {
        std::invoke(f, std::forward<Args>(args)...);
      } else {
        return std::invoke(f, std::forward<Args>(args)...);
      }
    }
    F f;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace pelu::util
