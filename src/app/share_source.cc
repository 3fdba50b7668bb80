#include "app/share_source.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/terminal_prompt.h"
#include "common/errors.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/recovery_phrase.h"
#include "storage/recovery_shares.h"
#include "storage/share_word_list.h"

namespace talvorn {
namespace {

constexpr std::size_t TYPED_SHARE_WORDS = SHARE_WORDS_FOR_32_BYTES;

// Why line cannot join the words of name typed so far, or nothing.
std::optional<std::string> line_refusal(const std::vector<std::string_view>& line, std::size_t so_far,
                                        const std::string& name) {
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (share_word_index(line[k])) continue;
    std::string refusal = "word " + std::to_string(so_far + k + 1) + " of " + name + " is not in the share word list";
    if (const auto near = share_word_by_prefix(line[k])) refusal += " (did you mean " + std::string(*near) + "?)";
    return refusal;
  }
  const std::size_t missing = TYPED_SHARE_WORDS - so_far;
  if (line.size() > missing) {
    return "that line has " + std::to_string(line.size()) + " words, and only " + std::to_string(missing) +
           " are missing";
  }
  return std::nullopt;
}

struct TypedShare {
  SecretString words = SecretString::with_capacity(MAX_SHARE_LINE_BYTES);
  std::size_t count = 0;
  bool input_ended = false;

  void add(const std::vector<std::string_view>& line) {
    for (std::string_view word : line) {
      if (count++ != 0) words.str() += ' ';
      words.str() += word;
    }
  }
};

// Lines of words until name has all of them; at the end of input, the
// words so far and all of that last line's.
TypedShare typed_share(Terminal& terminal, const std::string& name) {
  TypedShare typed;
  const std::string total = std::to_string(TYPED_SHARE_WORDS);
  while (typed.count < TYPED_SHARE_WORDS) {
    const std::string prompt = typed.count == 0 ? "Share " + name.substr(name.find(' ') + 1) + " (" + total +
                                                      " words, on one line or several; not shown as you type): "
                                                : "Words " + std::to_string(typed.count + 1) + " to " + total + ": ";
    SecretString line;
    const bool entered = terminal.ask_hidden(prompt, "share", line);
    for (char& c : line.str()) c = ascii_lower(c);
    const std::vector<std::string_view> words = split_words(line.str());
    if (!entered) {
      typed.add(words);
      typed.input_ended = true;
      break;
    }
    if (const auto refusal = line_refusal(words, typed.count, name)) {
      terminal.show(*refusal + ": type that line again\n");
      continue;
    }
    typed.add(words);
    if (!words.empty()) terminal.show(std::to_string(typed.count) + " of " + total + " words\n");
  }
  return typed;
}

// Shares typed until the set is complete; a share the set refuses is said
// why and typed again.
ShareSet typed_set() {
  Terminal terminal("recovery shares are needed and there is no terminal to ask for them (use --shares-dir)");
  ShareSet set;
  while (!set.complete()) {
    const std::string name = "share " + std::to_string(set.size() + 1);
    const TypedShare typed = typed_share(terminal, name);
    if (typed.input_ended) {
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
  std::sort(files.begin(), files.end());
  if (files.empty()) throw WalletError("the shares directory " + dir + " holds no share files");
  return files;
}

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
  if (seed.size() != RECOVERY_SEED_BYTES) {
    throw WalletError("the shares hold a secret of " + std::to_string(seed.size()) + " bytes, not the " +
                      std::to_string(RECOVERY_SEED_BYTES) + " of a wallet's seed");
  }
  return seed;
}

}  // namespace talvorn
