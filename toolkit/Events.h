// Events are method references: an object and one of its methods, called with the sender first.
#pragma once

#include <functional>
#include <utility>

namespace tk {


template <typename Signature>
class TEvent;

template <typename R, typename... Args>
class TEvent<R(Args...)> {
 public:
  TEvent() = default;

  template <typename C>
  TEvent(C* Object, R (C::*Method)(Args...))
      : Data(Object), Code([Object, Method](Args... A) -> R { return (Object->*Method)(std::forward<Args>(A)...); }) {}

  // A free function or lambda; used by tests and by code that has no object to offer.
  explicit TEvent(std::function<R(Args...)> Fn) : Code(std::move(Fn)) {}

  bool Assigned() const { return static_cast<bool>(Code); }
  void Clear() { Data = nullptr; Code = nullptr; }
  const void* Object() const { return Data; }

  R operator()(Args... A) const { return Code(std::forward<Args>(A)...); }

 private:
  const void* Data = nullptr;
  std::function<R(Args...)> Code;
};

class TComponent;
using TNotifyEvent = TEvent<void(TComponent* Sender)>;
// Done is true on entry; a handler that wants to be called again soon sets it to false.
using TIdleEvent = TEvent<void(TComponent* Sender, bool& Done)>;

}  // namespace tk
