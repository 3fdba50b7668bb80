#include "signer/dynamic_library.h"

namespace talvorn {

DynamicLibrary DynamicLibrary::open(const std::string& name, std::string& error) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    error = text != nullptr ? text : name + ": cannot be loaded";
    return DynamicLibrary();
  }
  return DynamicLibrary(handle, name);
}

}  // namespace talvorn
