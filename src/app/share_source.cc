/*
 * Collects recovery shares into a ShareSet and takes the wallet's seed from it. Typed and filed
 * shares both pass through share_from_words and ShareSet::add, with a name that tells the user
 * which one is meant. They differ on a refused share: typed_set asks for it again, while file_set
 * lets the error end the command. read_shares_seed checks the size of the secret for both.
 */
#include "app/share_source.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/terminal_prompt.h"
#include "app/typed_words.h"
#include "common/errors.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/recovery_phrase.h"
#include "storage/recovery_shares.h"
#include "storage/share_word_list.h"

namespace talvorn {
namespace {

// The number of words must be known before the first is typed, so a typed share is taken to be one
// of a 32-byte secret.
constexpr std::size_t TYPED_SHARE_WORDS = SHARE_WORDS_FOR_32_BYTES;

// Lines of words until name has all of them.
TypedWords typed_share(Terminal& terminal, const std::string& name) {
  // The prompt takes what follows the blank in name: "share 2" is asked for as "Share 2". The
  // refusal lambda holds name by reference, so name must live as long as the call.
  return type_words(
      terminal, {.total = TYPED_SHARE_WORDS,
                 .first_prompt = "Share " + name.substr(name.find(' ') + 1) + " (" + std::to_string(TYPED_SHARE_WORDS) +
                                 " words, on one line or several; not shown as you type): ",
                 .what = "share",
                 .capacity = MAX_SHARE_LINE_BYTES,
                 .word_refusal = [&name](std::string_view word, std::size_t position) -> std::optional<std::string> {
                   if (share_word_index(word)) return std::nullopt;
                   std::string refusal =
                       "word " + std::to_string(position) + " of " + name + " is not in the share word list";
                   if (const auto near = share_word_by_prefix(word))
                     refusal += " (did you mean " + std::string(*near) + "?)";
                   return refusal;
                 }});
}

// Shares typed until the set is complete; a share the set refuses is said
// why and typed again.
ShareSet typed_set() {
  Terminal terminal("recovery shares are needed and there is no terminal to ask for them (use --shares-dir)");
  ShareSet set;
  while (!set.complete()) {
    // Numbered by the shares already accepted, so a refused one is asked for under the same
    // number.
    const std::string name = "share " + std::to_string(set.size() + 1);
    const TypedWords typed = typed_share(terminal, name);
    if (typed.input_ended) {
      // Outside the try below, as there is no more input to correct it with: an error in a share
      // cut short goes to the caller. If no word was typed, the set is returned incomplete and
      // read_shares_seed's call of secret has to deal with it.
      if (typed.count != 0) set.add(share_from_words(typed.words.str(), name), name);
      break;
    }
    try {
      set.add(share_from_words(typed.words.str(), name), name);
    } catch (const WalletError& e) {
      terminal.show(std::string(e.what()) + ": type " + name + " again\n");
      continue;
    }
    terminal.show(set.progress() + " given\n");
  }
  return set;
}

std::vector<std::string> share_files(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) throw_os_error(errno, "cannot read the shares directory " + dir);
  std::vector<std::string> files;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  // readdir gives names in no set order; sorting makes the same directory report the same file
  // first each time. The order is by bytes, so share-10-of-12.txt comes before share-2-of-12.txt.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw WalletError("the shares directory " + dir + " holds no share files");
  return files;
}

// Reads on after the set is complete, unlike typed_set, so a spare file that is refused fails the
// whole restore.
ShareSet file_set(const std::string& dir) {
  ShareSet set;
  for (const std::string& path : share_files(dir)) {
    const SecretString line = read_private_first_line(path, MAX_SHARE_LINE_BYTES, "share file");
    const std::string name = "share file " + path;
    set.add(share_from_words(line.str(), name), name);
  }
  return set;
}

}  // namespace

SecretBytes read_shares_seed(const std::optional<std::string>& dir) {
  const ShareSet set = dir ? file_set(*dir) : typed_set();
  SecretBytes seed = set.secret("");
  // Shares read from files are not held to TYPED_SHARE_WORDS, so they may agree with each other
  // and still hold, say, 16 bytes, which is no wallet seed.
  if (seed.size() != RECOVERY_SEED_BYTES) {
    throw WalletError("the shares hold a secret of " + std::to_string(seed.size()) + " bytes, not the " +
                      std::to_string(RECOVERY_SEED_BYTES) + " of a wallet's seed");
  }
  return seed;
}

}  // namespace talvorn
