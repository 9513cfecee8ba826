// Intrusive reference counting for engine objects: the counted base interface, the
// atomic counter, the macro that gives a class its AddRef/Release, and CefRefPtr, the
// owning pointer. Counts are atomic, so references may be taken and dropped on any
// thread; the object is deleted on the thread that drops the last one.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// Base of every counted engine object and handler interface. Interfaces derive from it
// virtually (`class CefFooHandler : public virtual CefBaseRefCounted`), so a class that
// implements several of them has one count, given by IMPLEMENT_REFCOUNTING.
class CefBaseRefCounted {
 public:
  // Takes one reference.
  virtual void AddRef() const = 0;
  // Drops one reference; true when it was the last and the object is gone.
  virtual bool Release() const = 0;
  // True when exactly one reference is held.
  virtual bool HasOneRef() const = 0;
  // True when at least one reference is held.
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The atomic count behind IMPLEMENT_REFCOUNTING. Starts at zero; the first CefRefPtr
// takes it to one.
class CefRefCount {
 public:
  CefRefCount() = default;
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached zero: the owner must delete itself.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 private:
  mutable std::atomic<int> count_{0};
};

// Placed in the body of a class deriving (directly or through interfaces) from
// CefBaseRefCounted: implements the four counting methods on one CefRefCount and deletes
// the object when the last reference goes. Leaves the class's access at private.
#define IMPLEMENT_REFCOUNTING(ClassName)          \
 public:                                          \
  void AddRef() const override {                  \
    ref_count_.AddRef();                          \
  }                                               \
  bool Release() const override {                 \
    if (ref_count_.Release()) {                   \
      delete static_cast<const ClassName*>(this); \
      return true;                                \
    }                                             \
    return false;                                 \
  }                                               \
  bool HasOneRef() const override {               \
    return ref_count_.HasOneRef();                \
  }                                               \
  bool HasAtLeastOneRef() const override {        \
    return ref_count_.HasAtLeastOneRef();         \
  }                                               \
                                                  \
 private:                                         \
  CefRefCount ref_count_

// Owning pointer to a counted object: holds one reference while it points at it.
// Converts implicitly from T* (taking a reference, so `CefRefPtr<T> p = new T` works)
// and from CefRefPtr<U> when U* converts to T*. Not itself thread-safe: one CefRefPtr
// is used by one thread at a time, while the object may be shared freely.
template <typename T>
class CefRefPtr {
 public:
  using element_type = T;

  CefRefPtr() noexcept = default;
  CefRefPtr(std::nullptr_t) noexcept {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  requires std::is_convertible_v<U*, T*> CefRefPtr(const CefRefPtr<U>& other)
      : CefRefPtr(static_cast<T*>(other.get())) {}
  template <typename U>
  requires std::is_convertible_v<U*, T*> CefRefPtr(CefRefPtr<U>&& other)
  noexcept : ptr_(other.release()) {}

  ~CefRefPtr() {
    if (ptr_)
      ptr_->Release();
  }

  // Takes the new reference before dropping the old, so self-assignment is safe.
  CefRefPtr& operator=(T* p) {
    if (p)
      p->AddRef();
    T* old = std::exchange(ptr_, p);
    if (old)
      old->Release();
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  // Safe on self-assignment: operator=(T*) adds the new reference before it drops the old.
  CefRefPtr& operator=(const CefRefPtr& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    return *this = other.ptr_;
  }
  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }
  template <typename U>
  requires std::is_convertible_v<U*, T*> CefRefPtr& operator=(const CefRefPtr<U>& other) {
    return *this = static_cast<T*>(other.get());
  }
  template <typename U>
  requires std::is_convertible_v<U*, T*> CefRefPtr& operator=(CefRefPtr<U>&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }

  T* get() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Drops the reference (if any) and becomes null.
  void reset() { CefRefPtr().swap(*this); }
  // Gives up the pointer without dropping its reference; the caller owns that reference.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator==(const CefRefPtr<T>& a, const U* b) {
  return a.get() == b;
}
template <typename T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return !a;
}
template <typename T, typename U>
bool operator<(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return std::less<const void*>()(a.get(), b.get());
}

template <typename T>
struct std::hash<CefRefPtr<T>> {
  size_t operator()(const CefRefPtr<T>& p) const noexcept { return std::hash<T*>()(p.get()); }
};
