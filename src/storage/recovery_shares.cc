/*
 * Splits a secret into word shares and rebuilds it from them. make_shares encrypts first and
 * splits the encrypted form, so rebuilding runs the other way: member shares give each group's
 * secret, the group secrets give the encrypted secret, and decryption comes last. ShareSet checks
 * each share as it is added, and its later steps count on that: shares of one set agree in header
 * and length, and a group has no member twice. combine_shares drives the whole way back for a list
 * of shares.
 */
#include "storage/recovery_shares.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/errors.h"
#include "storage/share_cipher.h"

namespace talvorn {
namespace {

// The number must take up the whole text: "3x" stops early, "-3" and an empty text do not parse,
// and a value too large for unsigned sets error, so all of them give nothing.
std::optional<unsigned> small_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool equal_bytes(const SecretBytes& a, const SecretBytes& b) {
  // Sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

// Splitting and rebuilding both take the cipher's parameters from a share header here, so
// decryption uses the settings the shares were encrypted with.
ShareCipherKey cipher_key(const RecoveryShare& share, std::string_view passphrase) {
  return {.passphrase = passphrase,
          .iteration_exponent = share.iteration_exponent,
          .identifier = share.identifier,
          .extendable = share.extendable};
}

// The secret of points whose first threshold suffice; each point beyond
// them must lie on the same polynomial, or names (the points' own) says
// which does not.
SecretBytes recover_checked(unsigned threshold, std::vector<SharePoint>& points,
                            const std::vector<std::string>& names) {
  // Needs at least threshold points, which the callers ensure by using complete groups only. With
  // threshold 2 and three points, the first two fix the polynomial, and its value at the third's x
  // must equal the third's y.
  const std::span<const SharePoint> needed(points.data(), threshold);
  for (std::size_t k = threshold; k < points.size(); ++k) {
    if (!equal_bytes(interpolate(needed, points[k].x), points[k].y)) {
      throw WalletError(names[k] +
                        " does not agree with the others: it was altered, or belongs to another set made with the "
                        "same first words");
    }
  }
  return recover_secret(threshold, needed);
}

}  // namespace

std::optional<ShareScheme> parse_share_scheme(std::string_view text) {
  const std::size_t of = text.find("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  const auto threshold = small_number(text.substr(0, of));
  const auto count = small_number(text.substr(of + 4));
  // The optionals are tested before they are read. For "2-of-3" the separator is at 1, so the
  // texts are "2" and "3"; "1-of-3", "4-of-3" and "2-of-17" are refused.
  if (!threshold || !count || *threshold < 2 || *threshold > *count || *count > MAX_SHARES) return std::nullopt;
  return ShareScheme{.threshold = *threshold, .count = *count};
}

std::vector<SecretString> make_shares(const SecretBytes& secret, ShareScheme scheme, std::string_view passphrase,
                                      const RandomBytes& random) {
  const SecretBytes drawn = random(2);
  RecoveryShare common;
  // The top bit is cleared to fit the 15-bit field: bytes 0xff and 0x01 give 0x7f01. The header
  // must be filled in before cipher_key reads it below.
  common.identifier = static_cast<std::uint16_t>(((drawn.data()[0] << 8) | drawn.data()[1]) & 0x7fff);
  common.extendable = true;
  common.iteration_exponent = SHARE_ITERATION_EXPONENT;
  common.member_threshold = scheme.threshold;
  // One group of one: its share is the encrypted secret itself.
  const SecretBytes encrypted = encrypt_share_secret(secret, cipher_key(common, passphrase));
  const std::vector<SharePoint> points = split_secret(scheme.threshold, scheme.count, encrypted, random);
  std::vector<SecretString> shares;
  // One header serves all the shares; only the member index, which is the point's x, and the value
  // change from one to the next.
  for (const SharePoint& point : points) {
    common.member_index = point.x;
    common.value = SecretBytes(point.y.size());
    std::copy(point.y.data(), point.y.data() + point.y.size(), common.value.data());
    shares.push_back(share_words(common));
  }
  return shares;
}

// Needs a non-empty set. Comparing with the first share alone is enough, since each share after it
// passed this same test and so agrees with it.
void ShareSet::_fits_first(const Named& added) const {
  const Named& first = _shares.front();
  const RecoveryShare& a = added.share;
  const RecoveryShare& f = first.share;
  if (a.identifier != f.identifier || a.extendable != f.extendable || a.iteration_exponent != f.iteration_exponent) {
    throw WalletError(added.name + " is from another set than " + first.name +
                      ": the shares of one set begin with the same two words");
  }
  if (a.group_threshold != f.group_threshold || a.group_count != f.group_count) {
    throw WalletError(added.name + " does not fit " + first.name + "'s set: it names other groups (" +
                      std::to_string(a.group_threshold) + " of " + std::to_string(a.group_count) + ", not " +
                      std::to_string(f.group_threshold) + " of " + std::to_string(f.group_count) + ")");
  }
  if (a.value.size() != f.value.size()) {
    throw WalletError(added.name + " is from another set than " + first.name + ": it holds a secret of another length");
  }
}

// All the checks come before the push_back, so a share that is refused leaves the set as it was.
// Only shares of the same group are compared for repeats: member 1 of group 1 and member 1 of
// group 2 may both be present.
void ShareSet::add(RecoveryShare share, std::string name) {
  Named added{std::move(share), std::move(name)};
  if (!_shares.empty()) _fits_first(added);
  for (const Named* other : _group(added.share.group_index)) {
    if (other->share.member_threshold != added.share.member_threshold) {
      throw WalletError(
          added.name + " and " + other->name + " are of one group but ask for different numbers of shares (" +
          std::to_string(added.share.member_threshold) + " and " + std::to_string(other->share.member_threshold) + ")");
    }
    // Two points with the same x cannot be interpolated, so even an identical copy is refused here
    // and does not count towards the threshold.
    if (other->share.member_index == added.share.member_index) {
      throw WalletError(added.name + " repeats " + other->name + " (member " +
                        std::to_string(added.share.member_index + 1) + " of the set): each share is given once");
    }
  }
  _shares.push_back(std::move(added));
}

// The pointers lead into _shares and hold only until the next push_back, so callers use them at
// once and do not keep them.
std::vector<const ShareSet::Named*> ShareSet::_group(unsigned index) const {
  std::vector<const Named*> members;
  for (const Named& named : _shares) {
    if (named.share.group_index == index) members.push_back(&named);
  }
  return members;
}

// Lists each complete group once, in the order their first shares were given. Any member's
// threshold can stand for its group's, because add refuses shares of one group that differ in it.
std::vector<unsigned> ShareSet::_complete_groups() const {
  std::vector<unsigned> complete;
  for (const Named& named : _shares) {
    const unsigned index = named.share.group_index;
    if (std::find(complete.begin(), complete.end(), index) != complete.end()) continue;
    if (_group(index).size() >= named.share.member_threshold) complete.push_back(index);
  }
  return complete;
}

bool ShareSet::complete() const {
  // front() needs a share, so the empty set is ruled out first. More groups than needed may be
  // complete, hence >= and not ==.
  return !_shares.empty() && _complete_groups().size() >= _shares.front().share.group_threshold;
}

std::string ShareSet::progress() const {
  if (_shares.empty()) return "no shares";
  const RecoveryShare& first = _shares.front().share;
  // With a single group the member shares are counted, otherwise complete groups. Shares beyond
  // those needed count too, so a 2-of-3 set given in full shows "3 of 2 shares".
  if (first.group_count == 1) {
    return std::to_string(_shares.size()) + " of " + std::to_string(first.member_threshold) + " shares";
  }
  return std::to_string(_complete_groups().size()) + " of " + std::to_string(first.group_threshold) +
         " groups complete";
}

// The index must be that of a complete group: front() and recover_checked rely on it. The result
// is that group's point one level up, not yet the wallet's secret.
SecretBytes ShareSet::_group_secret(unsigned index) const {
  std::vector<SharePoint> points;
  std::vector<std::string> names;
  for (const Named* member : _group(index)) {
    SharePoint point{.x = static_cast<std::uint8_t>(member->share.member_index),
                     .y = SecretBytes(member->share.value.size())};
    std::copy(member->share.value.data(), member->share.value.data() + point.y.size(), point.y.data());
    points.push_back(std::move(point));
    names.push_back(member->name);
  }
  return recover_checked(_group(index).front()->share.member_threshold, points, names);
}

SecretBytes ShareSet::secret(std::string_view passphrase) const {
  if (_shares.empty()) throw WalletError("no shares were given");
  const RecoveryShare& first = _shares.front().share;
  const std::vector<unsigned> groups = _complete_groups();
  if (groups.size() < first.group_threshold) {
    if (first.group_count == 1) {
      throw WalletError("too few shares: " + std::to_string(_shares.size()) + " given, " +
                        std::to_string(first.member_threshold) + " needed");
    }
    throw WalletError("too few shares: " + std::to_string(groups.size()) + " of the " +
                      std::to_string(first.group_threshold) + " groups needed have all the shares they need");
  }
  std::vector<SharePoint> points;
  std::vector<std::string> names;
  // All complete groups take part, so those beyond the threshold are checked against the rest,
  // while shares of incomplete groups are left out. If 2 of 3 groups are needed and all three are
  // complete, the third must lie on the polynomial of the first two.
  for (const unsigned index : groups) {
    points.push_back({.x = static_cast<std::uint8_t>(index), .y = _group_secret(index)});
    names.push_back("group " + std::to_string(index + 1));
  }
  const SecretBytes encrypted = recover_checked(first.group_threshold, points, names);
  // Any share's header would do for the key, since _fits_first made these fields equal. Under
  // SLIP-39 a wrong passphrase gives a different secret, not an error.
  return decrypt_share_secret(encrypted, cipher_key(first, passphrase));
}

SecretBytes combine_shares(const std::vector<SecretString>& shares, std::string_view passphrase) {
  ShareSet set;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const std::string name = "share " + std::to_string(k + 1);
    // The same name goes to the parser and to the set, so errors from either point to the same
    // share. The first bad share ends the loop; an empty list gets as far as secret, which throws.
    set.add(share_from_words(shares[k].str(), name), name);
  }
  return set.secret(passphrase);
}

}  // namespace talvorn
