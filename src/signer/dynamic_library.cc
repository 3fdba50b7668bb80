/*
 * Wraps the loader calls behind an owner of one handle, with a failed load reported through error
 * instead of an exception.
 */
#include "signer/dynamic_library.h"

#include <dlfcn.h>

namespace talvorn {

DynamicLibrary::~DynamicLibrary() {
  if (_handle != nullptr) ::dlclose(_handle);
}

DynamicLibrary DynamicLibrary::open(const std::string& name, std::string& error) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    // dlerror may return null, so the message falls back to the library's name.
    error = text != nullptr ? text : name + ": cannot be loaded";
    return DynamicLibrary();
  }
  return DynamicLibrary(handle, name);
}

void* DynamicLibrary::raw_symbol(const char* symbol) const { return ::dlsym(_handle, symbol); }

}  // namespace talvorn
