#pragma once
// What an unlocked key may sign, and for how long: the rules an agent is
// started with, and the running count of what it has signed. Pure: the
// agent asks with the time it read, so the rules are tested without a clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

// How long unlock keeps a key without --for, and the most it ever keeps one.
inline constexpr std::int64_t DEFAULT_UNLOCK_SECONDS = 600;
inline constexpr std::int64_t MAX_UNLOCK_SECONDS = 12 * std::int64_t{3600};

// "90s", "10m", "2h" or a bare number of seconds, from 1 second to
// MAX_UNLOCK_SECONDS; nullopt for anything else.
std::optional<std::int64_t> parse_unlock_duration(std::string_view text);

struct AgentLimits {
  std::int64_t seconds = DEFAULT_UNLOCK_SECONDS;
  // What one payment may cost, and all of them together; a payment's cost
  // is its amount plus its fee, what it takes from the wallet.
  std::optional<std::int64_t> max_amount;
  std::optional<std::int64_t> max_total;
  // Only payees named in the wallet's address book.
  bool labelled_payees_only = false;
  // Whether a request that asks for blind signing may have it.
  bool blind_sign_allowed = false;
};

// "none" for no limit, else the number.
std::string limit_text(const std::optional<std::int64_t>& limit);

class AgentBudget {
 public:
  explicit AgentBudget(const AgentLimits& limits) : _limits(limits) {}

  // Why a payment of amount and fee may not be signed (the limit, and what
  // is left of it), or nullopt when it may.
  std::optional<std::string> refusal(std::int64_t amount, std::int64_t fee) const;
  // Counts a signature given out, whatever the node then does with it.
  void charge(std::int64_t amount, std::int64_t fee);
  // What --max-total leaves, nullopt without one.
  std::optional<std::int64_t> left() const;
  // Nothing more could be paid: the agent ends.
  bool spent() const;
  std::int64_t total() const { return _total; }
  std::int64_t signatures() const { return _signatures; }

 private:
  const AgentLimits& _limits;
  std::int64_t _total = 0;
  std::int64_t _signatures = 0;
};

}  // namespace talvorn
