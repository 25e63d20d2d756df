#pragma once
// A COM object for one WebView2 callback interface (a completed handler or an event handler),
// calling a C++ function. The SDK's handler interfaces all have IUnknown plus one Invoke.

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orvanlink::shell::detail {

// COM interfaces have no virtual destructor by design: objects are destroyed by their own
// Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // The new object holds one reference; the caller hands it on and releases it (see make).
  Callback(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  ~Callback() = default;

  const IID& iid_;
  std::atomic<ULONG> refs_{1};
  Function fn_;
};
#pragma GCC diagnostic pop

// Owns one COM reference; released on every way out.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}  // adopts the reference
  ComRef(const ComRef& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComRef& operator=(const ComRef& o) {
    if (this != &o) {
      reset();
      p_ = o.p_;
      if (p_ != nullptr) p_->AddRef();
    }
    return *this;
  }
  ~ComRef() { reset(); }

  static ComRef share(T* p) {
    if (p != nullptr) p->AddRef();
    return ComRef(p);
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

  // Another interface of the same object, or an empty reference.
  template <class U>
  ComRef<U> query(const IID& iid) const {
    ComRef<U> out;
    if (p_ != nullptr) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// Makes a callback object for `Interface` and returns the caller's reference.
template <class Interface, class... Args>
ComRef<Interface> makeCallback(const IID& iid, std::function<HRESULT(Args...)> fn) {
  return ComRef<Interface>(new Callback<Interface, Args...>(iid, std::move(fn)));
}

}  // namespace orvanlink::shell::detail
