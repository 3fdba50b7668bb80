/*
 * Reads unlock's duration text into seconds, writes limits back as text and decides whether a
 * payment still fits an agent's limits. The budget works in two steps: refusal only looks, while
 * charge adds to the total without checking, so a caller asks first and charges for a signature it
 * gives out. Sums stop at INT64_MAX instead of wrapping. The budget holds the limits by reference,
 * so they must outlive it.
 */
#include "app/agent_limits.h"

#include "common/integer.h"

namespace talvorn {

std::optional<std::int64_t> parse_unlock_duration(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        text.remove_suffix(1);
        break;
      case 'm':
        unit = 60;
        text.remove_suffix(1);
        break;
      case 'h':
        unit = 3600;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  // Digits alone: no sign, no blank, no second unit.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> count = parse_int64(text);
  // Dividing the maximum keeps the product below in range: for "12h" 43200 / 3600 is 12 and
  // passes, "13h" does not.
  if (!count || *count < 1 || *count > MAX_UNLOCK_SECONDS / unit) return std::nullopt;
  return *count * unit;
}

std::string limit_text(const std::optional<std::int64_t>& limit) {
  return limit ? std::to_string(*limit) : std::string("none");
}

namespace {

// Amounts and fees are at least 0 and each at most INT64_MAX: a sum that
// would overflow is above every limit anyway.
std::int64_t cost_of(std::int64_t amount, std::int64_t fee) {
  if (amount < 0 || fee < 0 || amount > INT64_MAX - fee) return INT64_MAX;
  return amount + fee;
}

}  // namespace

std::optional<std::string> AgentBudget::refusal(std::int64_t amount, std::int64_t fee) const {
  const std::int64_t cost = cost_of(amount, fee);
  if (_limits.max_amount && cost > *_limits.max_amount) {
    return "the payment's amount and fee, " + std::to_string(cost) + ", are above --max-amount " +
           std::to_string(*_limits.max_amount);
  }
  // Spending exactly what is left is allowed: with a total limit of 1000 and 700 charged, 300
  // passes and 301 is refused.
  if (const std::optional<std::int64_t> rest = left(); rest && cost > *rest) {
    return "the payment's amount and fee, " + std::to_string(cost) + ", are more than the " + std::to_string(*rest) +
           " left of --max-total " + std::to_string(*_limits.max_total);
  }
  return std::nullopt;
}

void AgentBudget::charge(std::int64_t amount, std::int64_t fee) {
  const std::int64_t cost = cost_of(amount, fee);
  _total = cost > INT64_MAX - _total ? INT64_MAX : _total + cost;
  ++_signatures;
}

std::optional<std::int64_t> AgentBudget::left() const {
  if (!_limits.max_total) return std::nullopt;
  // charge may take the total past the limit, so this stops at 0 rather than going negative.
  return _total >= *_limits.max_total ? 0 : *_limits.max_total - _total;
}

bool AgentBudget::spent() const {
  const std::optional<std::int64_t> rest = left();
  return rest && *rest == 0;
}

}  // namespace talvorn
