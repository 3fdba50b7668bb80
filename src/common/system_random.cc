/*
 * Fills a locked SecretBytes buffer from getrandom, looping until every byte is drawn.
 */
#include "common/system_random.h"

#include <errno.h>
#include <sys/random.h>

#include "common/errors.h"

namespace talvorn {

SecretBytes system_random_bytes(std::size_t size) {
  SecretBytes bytes(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(bytes.data() + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "getrandom");
    // A call may return fewer bytes than asked, so the next one continues at done.
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace talvorn
