#pragma once
// Makes liboqs's random generator hand out one given seed, for the life of a
// guard: how a key pair is derived from a seed through liboqs's public
// interface, which has no "key pair from seed" call. ML-DSA-87 key
// generation draws exactly one 32-byte seed; the guard counts the draws so a
// library that draws otherwise is caught rather than trusted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/secret.h"

namespace talvorn {

class SeededRandom {
 public:
  using RandomFn = void(std::uint8_t*, std::size_t);
  using CustomAlgorithmFn = void(RandomFn*);
  using SwitchAlgorithmFn = int(const char*);

  // Installs the seed as liboqs's generator (OQS_randombytes_custom_algorithm).
  // One guard at a time per thread; seed must outlive the guard. library
  // names the library in errors.
  SeededRandom(CustomAlgorithmFn* custom, SwitchAlgorithmFn* switch_algorithm, const SecretBytes& seed,
               std::string library);
  // Switches back to the system generator if restore() has not.
  ~SeededRandom();
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;

  // Switches liboqs back to the system generator
  // (OQS_randombytes_switch_algorithm("system")); WalletError when the
  // library refuses, and the process must then not draw from liboqs again.
  void restore();

  // Whether liboqs drew exactly once, exactly the seed's size.
  bool drew_seed_once() const { return _draws == 1 && _first_draw_size == _seed.size(); }

 private:
  // The callback has no argument for context, so the guard in force is found
  // through this pointer; it is set only while a guard lives.
  static thread_local SeededRandom* _active;
  static void _hand_out(std::uint8_t* out, std::size_t size);

  SwitchAlgorithmFn* _switch;
  const SecretBytes& _seed;
  std::string _library;
  bool _restored = false;
  std::size_t _draws = 0;
  std::size_t _first_draw_size = 0;
};

}  // namespace talvorn
