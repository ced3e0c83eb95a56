#pragma once
// Hands a call to another thread through Qt's event queue:
//
//   platform::postTo(window, [this, rows = std::move(rows)] { show(rows); });
//   QThreadPool::globalInstance()->start(platform::handedOver([list] { read(list); }));
//
// postTo queues the call on the object's thread (Qt::QueuedConnection); Qt drops it when
// the object is gone first. Qt orders the two sides with its own locks inside libQt6Core,
// which ThreadSanitizer does not see, so under TSan handedOver tells it: a release on the
// call's final place once it is stored (its last move or copy, inside Qt's slot object or
// std::function), an acquire there at the top of the call and in its destructor, a release
// after the call for the thread that destroys it. Everything the sending thread did
// before the hand-off then comes before the call, and nothing else does: a race between a
// posted call and a thread that goes on writing is still reported. Without TSan,
// handedOver is the function itself.
#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VOD_HAND_OFF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOD_HAND_OFF_TSAN 1
#endif
#endif

#ifdef VOD_HAND_OFF_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

#ifdef VOD_HAND_OFF_TSAN
template <class F>
class HandedOver {
 public:
  explicit HandedOver(F f) : f_(std::move(f)) { __tsan_release(this); }
  HandedOver(HandedOver&& other) : f_((__tsan_acquire(&other), std::move(other.f_))) { __tsan_release(this); }
  HandedOver(const HandedOver& other) : f_((__tsan_acquire(const_cast<HandedOver*>(&other)), other.f_)) {
    __tsan_release(this);
  }
  HandedOver& operator=(const HandedOver&) = delete;
  ~HandedOver() { __tsan_acquire(this); }
  decltype(auto) operator()() {
    __tsan_acquire(this);
    struct After {
      void* self;
      ~After() { __tsan_release(self); }
    } after{this};
    return f_();
  }

 private:
  F f_;
};

template <class F>
HandedOver<std::decay_t<F>> handedOver(F&& f) {
  return HandedOver<std::decay_t<F>>(std::forward<F>(f));
}
#else
template <class F>
std::decay_t<F> handedOver(F&& f) {
  return std::forward<F>(f);
}
#endif

// Queues f() on target's thread; false when it could not be queued.
template <class F>
bool postTo(QObject* target, F&& f) {
  return QMetaObject::invokeMethod(target, handedOver(std::forward<F>(f)), Qt::QueuedConnection);
}

}  // namespace platform
