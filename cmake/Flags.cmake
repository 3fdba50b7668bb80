# Warnings and sanitizers reach targets through these interface targets, so
# the vendored test framework and the provider's OpenSSL are not built with
# them. talvorn_warnings alone serves code loaded into uninstrumented
# processes (the provider); talvorn_flags adds the sanitizers.
add_library(talvorn_warnings INTERFACE)
target_compile_options(talvorn_warnings INTERFACE -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wconversion -Wno-sign-conversion)
if(TALVORN_WERROR)
  target_compile_options(talvorn_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O3 (the release build) reports overlapping copies inside
# std::string when a literal is prepended to a string (GCC bug 105329): a
# false positive in the library's own code, which the Debian 12 compiler
# shows for ordinary concatenation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(talvorn_warnings INTERFACE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict>)
endif()

add_library(talvorn_flags INTERFACE)
target_link_libraries(talvorn_flags INTERFACE talvorn_warnings)
if(TALVORN_SANITIZE)
  target_compile_options(talvorn_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(talvorn_flags INTERFACE -fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a process with AddressSanitizer; it has its
# own preset for the development node, the one part with threads.
if(TALVORN_TSAN)
  if(TALVORN_SANITIZE)
    message(FATAL_ERROR "TALVORN_TSAN and TALVORN_SANITIZE exclude each other")
  endif()
  target_compile_options(talvorn_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(talvorn_flags INTERFACE -fsanitize=thread)
endif()
if(TALVORN_FUZZ)
  target_compile_options(talvorn_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(talvorn_flags INTERFACE -fsanitize=address,undefined)
endif()
