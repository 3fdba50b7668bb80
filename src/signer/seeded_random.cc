#include "signer/seeded_random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/constants.h"
#include "common/errors.h"

namespace talvorn {

thread_local SeededRandom* SeededRandom::_active = nullptr;

SeededRandom::SeededRandom(CustomAlgorithmFn* custom, SwitchAlgorithmFn* switch_algorithm, const SecretBytes& seed,
                           std::string library)
    : _switch(switch_algorithm), _seed(seed), _library(std::move(library)) {
  if (_active != nullptr) throw WalletError("a seeded key generation is already running");
  _active = this;
  custom(&SeededRandom::_hand_out);
}

SeededRandom::~SeededRandom() {
  if (!_restored) _switch("system");
  _active = nullptr;
}

void SeededRandom::restore() {
  _restored = true;
  const bool switched = _switch("system") == OQS_SUCCESS;
  _active = nullptr;
  if (!switched)
    throw WalletError("liboqs library " + _library + " refused to switch back to the system random generator");
}

void SeededRandom::_hand_out(std::uint8_t* out, std::size_t size) {
  SeededRandom* guard = _active;
  // A draw outside a guard means the system generator was not restored:
  // no predictable bytes may reach a signature or a key, so stop here.
  if (guard == nullptr) std::abort();
  if (guard->_draws++ == 0) guard->_first_draw_size = size;
  if (guard->_draws == 1 && size == guard->_seed.size()) {
    std::memcpy(out, guard->_seed.data(), size);
  } else {
    // Anything else is refused once the library returns; meanwhile it gets
    // nothing derived from the seed.
    std::fill(out, out + size, std::uint8_t{0});
  }
}

}  // namespace talvorn
