#pragma once
// Where a new wallet's recovery shares go: shown one at a time on the
// terminal, each checked against its written copy before the next, or one
// new owner-only file each in a directory. Never standard output or
// standard error, which logs and pipes keep.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "app/terminal_prompt.h"
#include "common/secret.h"
#include "storage/recovery_shares.h"

namespace talvorn {

class ShareDestination {
 public:
  // With dir: the files DIR/share-I-of-N.txt, none of which may stand there
  // yet ("refusing share file PATH: File exists"); DIR is made (0700) when
  // it is missing. Else the controlling terminal, or WalletError when there
  // is none. Checked now, before the key is made.
  static ShareDestination open(const std::optional<std::string>& dir, ShareScheme scheme);

  // Removes the files (and the directory) this made, unless keep() was
  // called: a creation that fails after them leaves none.
  ~ShareDestination();
  // The files go with the moved-to destination: the moved-from one removes
  // nothing.
  ShareDestination(ShareDestination&& other) noexcept;
  ShareDestination& operator=(ShareDestination&&) = delete;
  ShareDestination(const ShareDestination&) = delete;
  ShareDestination& operator=(const ShareDestination&) = delete;

  // Each share to its keeper: on the terminal its numbered words and the
  // check of the written copy, the screen cleared before the next; in a
  // file its words as the one line, created 0600, synced with its
  // directory.
  void deliver(const std::vector<SecretString>& shares);
  void keep() { _keep = true; }

 private:
  ShareDestination(ShareScheme scheme, std::optional<std::string> dir) : _scheme(scheme), _dir(std::move(dir)) {}

  void _show(Terminal& terminal, const std::vector<SecretString>& shares) const;
  void _write(const std::vector<SecretString>& shares);
  std::string _file(unsigned number) const;

  ShareScheme _scheme;
  std::optional<std::string> _dir;
  std::optional<Terminal> _terminal;
  bool _made_dir = false;
  struct Written {
    std::string path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Written> _written;  // the files this created, as they were made
  bool _keep = false;
};

}  // namespace talvorn
