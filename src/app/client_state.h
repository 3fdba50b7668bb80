#pragma once
// What every room of one wallet client shares in a run: the channel to the
// node, the wallet file and its writer lock, the lines for standard error,
// the user's settings and the key backend. The client owns it; each room
// refers to it, so a room holds no copy of anything another room changes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "rpc/text_rpc_client.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/key_sealing.h"
#include "storage/transaction_format.h"
#include "storage/wallet_store.h"

namespace talvorn {

// The client's key backend as the rooms reach it: liboqs, created on first
// need, and the signature of a message (from a given signer, else liboqs).
struct KeyBackend {
  std::function<LiboqsMlDsa87&()> oqs;
  std::function<std::string(std::string_view private_key_hex, std::string_view message)> sign;
  // A signer given in place of liboqs is trusted as it is.
  bool signer_given = false;
};

// What the user or the program chose for a run, read by the rooms.
struct ClientSettings {
  // How long a writer waits for the wallet's lock, and where the notice
  // that it is waiting goes (nowhere by default).
  WalletLockWait lock_wait;
  // Where the lines go ("note: …") that tell the user what a command did
  // beside its result, such as where a replaced wallet is kept (nowhere by
  // default). Said at once, so that they are heard even when the command
  // fails afterwards.
  std::function<void(const std::string&)> on_note;
  // With blind signing, a sign_hash that cannot be checked against its
  // fields is signed, with a warning: one whose scheme the wallet does not
  // know, and one without a scheme in a wallet that has seen one proved
  // before. Without it both are refused; only a wallet that has never seen a
  // proof signs a hash that comes with no scheme at all. A hash that a known
  // scheme contradicts is never signed.
  bool blind_sign = false;
  // The highest recommended_min_fee that send and prepare_transaction pay
  // without a fee given; a higher one is refused before tx_build. A fee
  // given is never capped.
  std::int64_t max_fee = DEFAULT_MAX_FEE;
  // The cost of the key derivation for keys sealed from now on; a key
  // already sealed opens with the parameters stored beside it.
  SealingParams sealing = DEFAULT_SEALING_PARAMS;
  // Shown a transfer of send and preparetx once its fee is chosen, before
  // the node is asked to build it; throws to refuse it. Absent: nothing is
  // asked (scripts, and every run without a terminal).
  std::function<void(const WalletRecord& wallet, const std::string& to, std::int64_t amount, std::int64_t fee)>
      approve_payee;
  // The program that unlock starts as the wallet's agent: this one, unless
  // the run is not the wallet program itself (a test in process).
  std::string agent_program = "/proc/self/exe";
};

// What a run leaves beside its result.
struct RunOutcome {
  // Lines for standard error about writes that completed but may not be
  // durable, and the like; the command's result stands.
  std::vector<std::string> warnings;
  // What the node accepted in this run (send, submit_transaction), also
  // when its next nonce could not be stored.
  std::optional<TransactionFile> accepted;
  // Why a wait ended before the transfer had its confirmations: the run
  // ends with EXIT_NOT_CONFIRMED and says it on standard error.
  std::optional<std::string> not_confirmed;
};

struct ClientState {
  ClientState(TextRpcClient& rpc_client, WalletStore& wallet_store, KeyBackend key_backend)
      : rpc(rpc_client), store(wallet_store), backend(std::move(key_backend)) {}
  // The rooms refer to it, and its backend to the client that made it: it
  // stays where it was made (and so does the client).
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  // Adds a line for standard error unless it is there already.
  void warn_once(const std::string& warning);
  // One line however many journal events a run fails to record: the journal
  // is a record beside the command, not its result.
  void warn_about_journal(const std::string& warning);
  // The warning of a save that completed but may not be durable.
  void note(const SaveOutcome& saved);
  // Says "note: LINE" at once, where the note sink points.
  void say(const std::string& line) const;

  // Takes the wallet's writer lock unless it is held already. It is kept
  // until the client goes away, after the run has printed its result, so
  // that the order in which runs print is the order in which their records
  // were stored.
  void hold_write_lock(bool create_parents);
  // As above, for a wallet that may not exist yet, at the target that the
  // store resolved; missing directories are created.
  void hold_write_lock(const std::string& target);
  WalletWriteLock& lock() { return *write_lock; }

  // Loads the wallet and, from then on, keeps its private key off every
  // RPC line.
  WalletRecord load_wallet();
  // Refuses a watch-only wallet where the private key is needed.
  void require_key(const WalletRecord& record) const;

  TextRpcClient& rpc;
  WalletStore& store;
  KeyBackend backend;
  std::optional<WalletWriteLock> write_lock;
  ClientSettings settings;
  RunOutcome outcome;
  bool journal_warned = false;
  // Cleared after the first reply to gettransfer that is not one of its
  // three answers: the node is not asked again in this run.
  bool node_knows_transfers = true;
};

}  // namespace talvorn
