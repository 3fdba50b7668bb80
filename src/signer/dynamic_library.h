#pragma once
// Owns one dlopen handle. Move-only; the library is closed when the owner
// goes away, which for the wallet's backend is the end of the run.

#include <string>
#include <utility>

namespace talvorn {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : _handle(std::exchange(other._handle, nullptr)), _name(std::move(other._name)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    std::swap(_handle, other._handle);
    std::swap(_name, other._name);
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads with RTLD_NOW | RTLD_LOCAL, so every symbol the library needs is
  // resolved now and none of its own leak into the process. On failure
  // returns an empty library and sets error to the loader's own text.
  static DynamicLibrary open(const std::string& name, std::string& error);

  bool loaded() const { return _handle != nullptr; }
  const std::string& name() const { return _name; }

  // The address of a symbol, or nullptr when the library lacks it.
  void* raw_symbol(const char* symbol) const;

  // Binds a function; the one place where a data pointer becomes a function.
  template <typename Fn>
  Fn* function(const char* symbol) const {
    return reinterpret_cast<Fn*>(raw_symbol(symbol));
  }

 private:
  DynamicLibrary(void* handle, std::string name) : _handle(handle), _name(std::move(name)) {}

  void* _handle = nullptr;
  std::string _name;
};

}  // namespace talvorn
