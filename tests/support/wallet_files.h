#pragma once
// What the tests that fault, kill or race the wallet check about its file,
// written without the wallet's own parser.

#include <cstdint>
#include <string>
#include <vector>

namespace talvorn::test_support {

// The temporary files ".<name>.tmp-…" beside the wallet dir/name.
std::vector<std::string> temp_files(const std::string& dir, const std::string& name);

// text with its next_nonce line set to nonce.
std::string with_next_nonce(const std::string& text, std::int64_t nonce);

// The value of one "key=value" line of a wallet file ("" when absent).
std::string wallet_field(const std::string& text, const std::string& key);

// True when text is exactly a wallet file as the wallet writes one for a
// generated ML-DSA-87 key: the eight lines, lower-case hex of the right
// sizes, the given next_nonce.
bool is_written_wallet(const std::string& text, std::int64_t next_nonce);

// The address on a public view line ("network=… address=HEX …"), or "".
std::string address_in(const std::string& output);

// A short description of a wallet file's text for failure messages, which
// would otherwise print whole keys: its size, address prefix and next_nonce.
std::string wallet_summary(const std::string& text);

// The lines of text, without their LFs.
std::vector<std::string> lines_of(const std::string& text);

// Fixture edits of a wallet text; both throw std::logic_error when the text
// lacks what they edit, so that a case never tests an unedited file.
// The first occurrence of from replaced by to.
std::string replace(std::string text, const std::string& from, const std::string& to);
// The text without the line of key.
std::string without_line(std::string text, const std::string& key);

}  // namespace talvorn::test_support
