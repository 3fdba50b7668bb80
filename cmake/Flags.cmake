# Warnings and sanitizers reach targets through this interface target, so the
# vendored test framework and the provider's OpenSSL are not built with them.
add_library(talvorn_flags INTERFACE)
target_compile_options(talvorn_flags INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)
if(TALVORN_WERROR)
  target_compile_options(talvorn_flags INTERFACE -Werror)
endif()
if(TALVORN_SANITIZE)
  target_compile_options(talvorn_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(talvorn_flags INTERFACE -fsanitize=address,undefined)
endif()
