/*
 * Works on wallet files as plain text: it splits, searches and edits strings, and goes to the disk
 * just to list a directory. lines_of is the splitter under both wallet_field and
 * is_written_wallet, so they agree on where lines end. The lookups report something absent through
 * an empty string, the unchanged text or false, while the fixture edits throw.
 */
#include "support/wallet_files.h"

#include <stdexcept>

#include <regex>

#include "support/temp_dir.h"

namespace talvorn::test_support {

std::vector<std::string> temp_files(const std::string& dir, const std::string& name) {
  std::vector<std::string> out;
  const std::string prefix = "." + name + ".tmp-";
  for (const std::string& entry : list_dir(dir)) {
    if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
  }
  return out;
}

std::string with_next_nonce(const std::string& text, std::int64_t nonce) {
  // The leading LF ties the key to a line start, so a next_nonce on the very first line is not
  // found and the text comes back unchanged.
  const std::size_t at = text.find("\nnext_nonce=");
  if (at == std::string::npos) return text;
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + "next_nonce=" + std::to_string(nonce) +
         (end == std::string::npos ? "" : text.substr(end));
}

std::string wallet_field(const std::string& text, const std::string& key) {
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

namespace {

bool is_lower_hex(const std::string& s, std::size_t digits) {
  return s.size() == digits && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// By hand: libstdc++'s regex recurses once per character, too deep for keys.
bool is_written_wallet(const std::string& text, std::int64_t next_nonce) {
  std::vector<std::string> lines = lines_of(text);
  // A wallet that has met a node proving its sign_hash remembers the scheme.
  if (lines.size() == 9 && lines[8] == "sign_hash_scheme=talvorn-tx-v1") lines.pop_back();
  // lines_of hides a missing final LF, so that is checked on text itself. The line count is tested
  // before the indexing that relies on it. Hex takes two digits per byte: 5184 for a 2592-byte
  // public key, 9792 for a 4896-byte private key.
  return !text.empty() && text.back() == '\n' && lines.size() == 8 &&
         lines[0] == "# TALVORN mainnet local wallet. Keep this file private." &&
         lines[1] == "# Never commit it. Never paste the private key into RPC." && lines[2] == "network=mainnet" &&
         lines[3] == "algorithm=ml-dsa-87" && lines[4].rfind("address=", 0) == 0 &&
         is_lower_hex(lines[4].substr(8), 128) && lines[5].rfind("public_key=", 0) == 0 &&
         is_lower_hex(lines[5].substr(11), 5184) && lines[6].rfind("private_key=", 0) == 0 &&
         is_lower_hex(lines[6].substr(12), 9792) && lines[7] == "next_nonce=" + std::to_string(next_nonce);
}

std::string address_in(const std::string& output) {
  static const std::regex address(" address=([0-9a-f]{128}) ");
  std::smatch m;
  return std::regex_search(output, m, address) ? m[1].str() : "";
}

std::string wallet_summary(const std::string& text) {
  return std::to_string(text.size()) + " bytes, address " + wallet_field(text, "address").substr(0, 16) +
         "..., next_nonce " + wallet_field(text, "next_nonce");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final LF adds no empty line, but two LFs in a row inside the text do.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return text.replace(at, from.size(), to);
}

std::string without_line(std::string text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + key);
  // The count takes in the line's own LF: with LFs at 10 and 16, six characters go, 11 to 16. On
  // an unterminated last line npos makes the erase run to the end.
  return text.erase(at + 1, text.find('\n', at + 1) - at);
}

}  // namespace talvorn::test_support
