#pragma once
// The wallet file: the one place where the private key exists outside the
// running process.

#include <string>

#include "storage/wallet_record.h"

namespace talvorn {

class WalletStore {
 public:
  // Holds the path in normalised form; touches nothing.
  explicit WalletStore(std::string_view path);

  // True when the path names an existing regular file (links followed).
  bool exists() const;

  // Reads and validates the wallet; never changes the file.
  WalletRecord load() const;

  // Writes the record crash-safely (mode 0600), creating missing parent
  // directories. On failure the earlier file is left as it was.
  void save(const WalletRecord& record) const;

  std::string path;
};

}  // namespace talvorn
