#pragma once
// Owns one dlopen handle. Move-only; the library is closed when the owner
// goes away, which for the wallet's backend is the end of the run.

#include <dlfcn.h>

#include <string>
#include <utility>

namespace talvorn {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(name_, other.name_);
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads with RTLD_NOW; on failure returns an empty library and sets error
  // to the loader's own text.
  static DynamicLibrary open(const std::string& name, std::string& error);

  bool loaded() const { return handle_ != nullptr; }
  const std::string& name() const { return name_; }

  // The address of a symbol, or nullptr when the library lacks it.
  void* raw_symbol(const char* symbol) const { return ::dlsym(handle_, symbol); }

  // Binds a function; the one place where a data pointer becomes a function.
  template <typename Fn>
  Fn* function(const char* symbol) const {
    return reinterpret_cast<Fn*>(raw_symbol(symbol));
  }

 private:
  DynamicLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace talvorn
