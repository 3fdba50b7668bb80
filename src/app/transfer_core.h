#pragma once
// The transfer core that send, preparetx and submittx share: the checks,
// the fee, the words of the node's lines, the nonce attempts around
// tx_build, the vouching for a sign_hash, the checks of a new signature
// before anything carries it, and the submission. Both send and preparetx
// ask the node the same questions in the same order, so a transfer
// prepared for cold storage is the one send would have paid.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_client.h"
#include "app/client_state.h"
#include "common/secret.h"
#include "storage/sign_hash_scheme.h"

namespace talvorn {

inline constexpr std::string_view NODE_HASH_MISMATCH =
    "the node's sign_hash does not match the transaction you asked for";

// What the user asked to pay: send's and preparetx's arguments.
struct TransferRequest {
  std::string to;
  std::int64_t amount = 0;
  std::optional<std::int64_t> fee;
  std::optional<std::int64_t> start_nonce;
};

// A transfer ready for its nonce attempts: checked, with the wallet it
// spends from and the fee chosen once.
struct TransferPlan {
  WalletRecord wallet;
  std::string to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::string fields;  // TransferCore::transfer_fields: the words before the nonce
  std::int64_t first_nonce = 0;

  // What the sign_hash must commit to at nonce.
  TransferFields transfer_at(std::int64_t nonce) const;
  // The transaction at nonce, unsigned.
  TransactionFile transaction_at(std::int64_t nonce, const std::string& sign_hash,
                                 std::optional<std::string> scheme) const;
};

// What tx_build answered: the hash to sign and the scheme the node says it
// computed it by.
struct BuiltTransaction {
  std::string sign_hash;
  std::optional<std::string> scheme;
  std::string txid;  // "" when the node named none
};

// Who will rely on a new signature: the node, which verifies it anyway
// (a given signer is trusted, and a liboqs without OQS_SIG_verify costs a
// warning), or a signed transaction file, which must verify before it is
// written.
enum class SignatureUse { SEND, SIGNED_FILE };

class TransferCore {
 public:
  explicit TransferCore(ClientState& state) : _state(state) {}

  // Checks the amount and the recipient, then loads the wallet with load
  // (which takes whatever lock and key the caller needs), refuses its own
  // address, chooses the fee (asking the node when none is given) and the
  // first nonce: start_nonce, else the wallet's next_nonce, at least 1.
  TransferPlan plan(const TransferRequest& request, const std::function<WalletRecord()>& load);
  // "FROM PUBKEY TO AMOUNT FEE ": the words before the nonce on the line.
  static std::string transfer_fields(const WalletRecord& wallet, const std::string& to_addr, std::int64_t amount,
                                     std::int64_t fee);
  // As WalletClient::recommended_fee.
  std::int64_t recommended_fee();

  // Given each built transaction with its nonce: nullopt when it is done
  // with it, or the node's nonce-error reply to a later step, which moves on
  // to the next nonce.
  using AttemptFn = std::function<std::optional<std::string>(const BuiltTransaction& built, std::int64_t nonce)>;
  // The nonce attempts: tx_build at plan's first nonce and each next one,
  // SEND_ATTEMPTS in all, each built transaction handed to attempt. A nonce
  // error moves on to the next nonce; any other "error:" reply of tx_build
  // throws it. Throws the last nonce error when every attempt ended in one
  // (failure when none was heard).
  void run_nonce_attempts(const TransferPlan& plan, std::string failure, const AttemptFn& attempt);

  // Throws unless the wallet may sign sign_hash for transfer: as proves;
  // a scheme it does not know is refused, and so is no scheme in a wallet
  // pinned to one, unless blind signing. Returns true when the hash was
  // proved, and then pins the scheme in wallet (in memory; the caller saves
  // it).
  bool vouch_for(WalletRecord& wallet, const TransferFields& transfer, std::string_view sign_hash,
                 const std::optional<std::string>& scheme, const SignHashRefusal& refusal);
  // Signs sign_hash (its text, not bytes decoded from it) with the key,
  // drops a "pq=" prefix, refuses a signature that holds the key, and
  // verifies it with public_key as use asks; returns the signature as hex.
  std::string sign_checked(const SecretString& lower_key, const std::string& public_key, std::string_view sign_hash,
                           SignatureUse use);
  // The signature of sign_hash for transfer from the wallet's agent, which
  // proves the hash and applies its limits itself (blind signing as the
  // settings ask), checked here as sign_checked checks one made here.
  std::string sign_by_agent(const AgentClient& agent, const TransferFields& transfer, std::string_view sign_hash,
                            const std::optional<std::string>& scheme, SignatureUse use);
  // sendtx_signed_hash, then the guard over every line sent; the reply,
  // which may be an "error:" line, but never empty.
  std::string submit_signed(const std::string& fields, std::int64_t nonce, const std::string& signature,
                            std::string_view private_key_hex);
  // Stores accepted + 1 as the wallet's next nonce under the writer lock;
  // AcceptedButUnsaved, carrying reply, when that fails.
  void store_next_nonce(WalletRecord& wallet, std::int64_t accepted, const std::string& reply,
                        std::string_view next_command = "send");
  // Records a proved scheme in the wallet file after a command that does not
  // otherwise write it; a failure is a warning, the command's result stands.
  void pin_scheme(const WalletRecord& wallet);

 private:
  // The given fee, else the node's recommendation up to the ceiling; never
  // below 0.
  std::int64_t _fee_to_use(std::optional<std::int64_t> fee);
  // tx_build with the nonce: its sign_hash, or nullopt after a nonce error
  // (kept in last_error); any other "error:" reply throws it.
  std::optional<BuiltTransaction> _build_sign_hash(const std::string& fields, std::int64_t nonce,
                                                   std::string& last_error);
  // Checks a signature that liboqs made against the wallet's public key
  // before it goes out: a faulty library or a damaged key fails here, not at
  // the node. A signer given to the client is trusted as it is.
  void _check_own_signature(const std::string& public_key, std::string_view message, const std::string& signature);

  ClientState& _state;
};

}  // namespace talvorn
