#include "storage/wallet_format.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/text.h"
#include "storage/address.h"

namespace talvorn {
namespace {

constexpr std::array<std::string_view, 6> kRequired = {"network",     "algorithm",   "address",
                                                       "public_key",  "private_key", "next_nonce"};

constexpr std::string_view kHeader =
    "# TALVORN mainnet local wallet. Keep this file private.\n"
    "# Never commit it. Never paste the private key into RPC.\n";

// The offset of the first byte above 0x7f, or npos. Eight bytes at a time:
// the file is read at every start and is mostly long runs of hex.
std::size_t first_non_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) > 0x7f) return i;
  }
  return std::string_view::npos;
}

void require_ascii(std::string_view text, std::string_view what) {
  const std::size_t i = first_non_ascii(text);
  if (i == std::string_view::npos) return;
  auto byte = static_cast<unsigned char>(text[i]);
  throw ValueError(std::string(what) + " is not ASCII: byte 0x" + "0123456789abcdef"[byte >> 4] +
                   "0123456789abcdef"[byte & 0xf] + " at offset " + std::to_string(i));
}

// The raw values of the known keys; later lines replace earlier ones.
std::map<std::string_view, std::string_view> read_fields(std::string_view text) {
  std::map<std::string_view, std::string_view> fields;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, eq));
    for (std::string_view known : kRequired) {
      if (key == known) fields[known] = trim(line.substr(eq + 1));
    }
  });
  return fields;
}

}  // namespace

SecretString format_wallet(const WalletRecord& record) {
  const std::string nonce = std::to_string(record.next_nonce);
  SecretString out;
  std::string& text = out.str();
  // Sized up front: a reallocation would leave an unwiped copy of the key.
  text.reserve(kHeader.size() + record.network.size() + record.algorithm.size() + record.address.size() +
               record.public_key.size() + record.private_key.size() + nonce.size() + 128);
  text += kHeader;
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"network=", record.network},
                            {"algorithm=", record.algorithm},
                            {"address=", record.address},
                            {"public_key=", record.public_key},
                            {"private_key=", record.private_key},
                            {"next_nonce=", nonce}}) {
    text += key;
    text += value;
    text += '\n';
  }
  require_ascii(text, "wallet record");
  return out;
}

WalletRecord parse_wallet(std::string_view text) {
  require_ascii(text, "wallet file");
  auto fields = read_fields(text);

  std::string missing;
  for (std::string_view key : kRequired) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) {
      if (!missing.empty()) missing += ",";
      missing += key;
    }
  }
  if (!missing.empty()) throw WalletError("wallet file missing fields: " + missing);

  std::string_view algorithm = fields["algorithm"];
  if (algorithm != ML_DSA_87) throw WalletError("unsupported wallet algorithm: " + std::string(algorithm));
  std::string_view address = fields["address"];
  if (address.size() != HASH_COMMITTED_ADDRESS_HEX_LEN) {
    throw WalletError("wallet address is not a 128-hex hash commitment");
  }
  if (derive_address(fields["public_key"]) != address) {
    throw WalletError("wallet address does not match public key");
  }
  std::int64_t nonce = to_int64(fields["next_nonce"], "next_nonce");
  return WalletRecord(std::string(fields["network"]), std::string(algorithm), std::string(address),
                      std::string(fields["public_key"]), std::string(fields["private_key"]), nonce);
}

}  // namespace talvorn
