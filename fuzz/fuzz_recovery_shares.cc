// Recovery shares typed by a person or read from files, one a line. Any
// line is refused with one of the wallet's errors or decodes to a share
// whose words, written again, are the line's (in lower case, single
// blanks); a set of them is refused or put together, never read out of
// bounds. Sets whose cipher would run more than 10,000 PBKDF2 iterations
// are checked without the decryption, to keep the executions quick.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "storage/recovery_shares.h"

namespace {

std::string normalised(std::string_view line) {
  std::string out;
  for (std::string_view word : talvorn::split_words(line)) {
    if (!out.empty()) out += ' ';
    out += talvorn::ascii_lower(word);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  talvorn::ShareSet set;
  bool quick = true;
  std::size_t number = 0;
  try {
    talvorn::for_each_line(text, [&](std::string_view line) {
      const std::string name = "share " + std::to_string(++number);
      talvorn::RecoveryShare share = talvorn::share_from_words(line, name);
      if (talvorn::share_words(share).str() != normalised(line)) std::abort();
      quick = quick && share.iteration_exponent == 0;
      set.add(std::move(share), name);
    });
    if (quick) (void)set.secret("TREZOR");
  } catch (const talvorn::WalletError&) {
    return 0;
  }
  return 0;
}
