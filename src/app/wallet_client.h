#pragma once
// Every wallet operation: reads the wallet file through the store, talks to
// the node through the RPC client, reaches liboqs only when a key must be
// generated or a message signed, and asks for a passphrase only when a
// private key must be sealed or unsealed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/client_state.h"
#include "app/confirmation_wait.h"
#include "app/journal_reader.h"
#include "app/key_custody.h"
#include "app/passphrase_source.h"
#include "common/secret.h"
#include "rpc/text_rpc_client.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/key_sealing.h"
#include "storage/transaction_format.h"
#include "storage/wallet_store.h"

namespace talvorn {

// Returns a new key pair as a wallet record, in place of liboqs.
using KeygenFn = std::function<WalletRecord()>;

// Signs message bytes with the private key given as hex text, in place of
// liboqs; returns the signature as hex text (optionally prefixed by "pq=").
using SignerFn = std::function<std::string(const std::string& private_key_hex, std::string_view message)>;

// What the wallet client may use in place of liboqs and of the user; each
// member absent by default. Named at the call site, as in
// WalletClient(rpc, store, {.signer = fake}).
struct WalletClientOptions {
  // Without a key generator or signer, liboqs does the work.
  KeygenFn keygen = nullptr;
  SignerFn signer = nullptr;
  // Where liboqs is searched for first.
  std::optional<std::string> liboqs_path = std::nullopt;
  // Without one, passphrases are asked for on the terminal.
  PassphraseFn passphrase = nullptr;
};

// The per-command face of the wallet: each operation hands over to the room
// that does the work (key custody, the transfer core with the send flow,
// cold storage, the payment journal's reader and recorder, the making of a
// wallet file), all over one shared ClientState.
//
// Errors, unless said otherwise: WalletError with the one-line message the
// user sees, OsError for a failed OS call (connect, read, write),
// ValueError for a wallet file that is not ASCII. An operation that throws
// has not changed the wallet file, except where said.
class WalletClient {
 public:
  // Stores its collaborators; loads no library, opens no file, contacts
  // nothing and asks nothing. rpc and store must outlive the client.
  WalletClient(TextRpcClient& rpc, WalletStore& store, WalletClientOptions options = {});

  // The channel to the node, with the lines sent so far, and the wallet file.
  const TextRpcClient& rpc() const { return _rpc; }
  const WalletStore& store() const { return _store; }

  // --- Reading: none of these writes the wallet file or takes its lock. ---

  // The stored record, sealed or not, without its private key; sends nothing
  // and asks for nothing.
  WalletRecord show();
  // The node's reply line, unchanged (an "error:" reply is a result here).
  std::string getinfo();
  // Without an address, the wallet's own (the wallet is loaded); a given
  // address is used unchanged, even when empty. Returns the reply unchanged.
  std::string balance(std::optional<std::string> address = std::nullopt);
  std::string fee_info();
  // As balance, but waits up to a day: mining a block takes as long as it
  // takes.
  std::string mine(std::optional<std::string> address = std::nullopt);

  // --- Keys ---

  // The backend, created on first need; a failed creation (no liboqs, a
  // missing entry point) throws and leaves none, so the next call searches
  // again.
  LiboqsMlDsa87& oqs_backend();

  // A new key pair from the key generator, else liboqs. Core dumps are
  // forbidden first: the process holds a private key from here on.
  WalletRecord generate_keys();
  // Creates the wallet under the writer lock and returns the record saved.
  // Refuses an existing wallet without force ("wallet already exists: PATH
  // (pass --force to overwrite)"), checked before the keys are generated and
  // again once the lock is held; with force, refuses a path where something
  // other than a regular file stands ("wallet file PATH is not a regular
  // file"). Refuses a generated record that is not ML-DSA-87 or whose
  // address does not commit to its key. With encrypt, the private key is
  // sealed with a new passphrase (asked before the lock is taken). A wallet
  // file that is replaced is first kept beside it (WalletStore::keep_replaced),
  // which a note says once the new file is saved, with its payment journal
  // (PaymentJournal::share_with); when keeping either fails, nothing is
  // replaced. A file of the same key is not kept, and the new record takes
  // its pinned sign_hash scheme (restorewallet --force over itself). On any
  // failure the wallet file is neither created nor changed and no copy is
  // left (missing parent directories and the lock file beside it may be).
  WalletRecord create(bool force = false, bool encrypt = false);
  // As create, with the key pair that liboqs derives from a 32-byte seed
  // (see LiboqsMlDsa87::generate_from_seed). before_save, when given, runs
  // once the keys are made (and sealed), before the lock is taken and the
  // file written: a failure there leaves no wallet. account is the account
  // of its recovery phrase that seed is (storage/account_seed), which the
  // file names when it is not 0.
  WalletRecord create_from_seed(const SecretBytes& seed, bool force = false, bool encrypt = false,
                                const std::function<void()>& before_save = nullptr, std::uint32_t account = 0);
  // The key pair that liboqs derives from a 32-byte seed, as
  // create_from_seed makes it, without saving anything.
  WalletRecord keys_from_seed(const SecretBytes& seed);
  // "wallet already exists: PATH (pass --force to overwrite)" unless force
  // or there is no wallet file: for a caller that must refuse before it asks
  // the user for anything.
  void refuse_existing_wallet(bool force) const;

  // The record's private key as lower-case hex: a plain wallet's own, or a
  // sealed wallet's, opened with the passphrase ("wrong passphrase or damaged
  // wallet file" otherwise), once it is known to belong to the record's
  // public key. From then on no RPC line that holds it is sent: the RPC
  // client's guard shares this one copy. A sealed key opened to sign finds
  // liboqs first (unless a signer was given): a machine without it fails
  // before the passphrase is asked for and the key derivation runs.
  std::shared_ptr<const SecretString> private_key_of(const WalletRecord& record, KeyUse use = KeyUse::CONVERT);
  // Under the writer lock: seals a plain wallet's key with a new passphrase,
  // or gives a sealed one a new passphrase (the old one first); returns the
  // record saved. On failure the file keeps its old form.
  WalletRecord encrypt_wallet();
  // Under the writer lock: turns a sealed wallet back into the plain form
  // and returns the record saved; "wallet is not sealed: PATH" for a plain
  // one. On failure the file keeps its old form.
  WalletRecord decrypt_wallet();

  // --- Sending (SendFlow) ---

  // The node's recommended_min_fee, never below 0 (a missing field is 0);
  // WalletError when it is not an integer.
  std::int64_t recommended_fee();
  // The signature of message as hex, from the signer, else liboqs.
  std::string sign_local(std::string_view private_key_hex, std::string_view message);
  // Sends amount to to_addr under the writer lock: the node builds the
  // transaction, the wallet signs its sign_hash locally, the node accepts
  // the signed transaction; returns the acceptance reply. fee, when absent,
  // is the node's recommendation, refused before tx_build when it is above
  // the ceiling (settings().max_fee). A nonce the node rejects is followed by the
  // next, SEND_ATTEMPTS tries in all, starting from start_nonce when given
  // (to recover a wallet that is ahead of or behind the chain), else from
  // the wallet's next_nonce. Any other "error:" reply throws it as a
  // WalletError.
  //
  // Every failure before the node accepted leaves the wallet file as it was.
  // After acceptance the file's next_nonce becomes the accepted nonce + 1;
  // when that cannot be stored, throws AcceptedButUnsaved carrying the
  // reply: the transfer has happened and the file still holds the old
  // nonce.
  std::string send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee = std::nullopt,
                   std::optional<std::int64_t> start_nonce = std::nullopt);

  // --- Cold storage (ColdStorage): a watch-only wallet on a
  // networked machine prepares and submits, the full wallet on one that
  // never touches a network signs. Only public data and signatures cross. ---

  // Writes the wallet's public fields and nonce, marked watch-only, to path
  // under that file's writer lock, as the wallet file is written; needs no
  // passphrase. An existing file is kept unless force is given, and even
  // then a file that holds a private key (plain or sealed) is never
  // replaced, nor anything that is not a regular file ("watch-only file
  // PATH is not a regular file"). Returns the record written.
  WalletRecord export_watch_only(const std::string& path, bool force);
  // Builds the transaction as send does (the same checks, fee, first nonce
  // and nonce attempts, tx_build only) and writes the transaction file to
  // out, which must not exist unless force is given (checked before the node
  // is asked). Nothing is signed or submitted and the wallet file is not
  // changed. Works on every kind of wallet. Returns what was written.
  TransactionFile prepare_transaction(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                                      std::optional<std::int64_t> start_nonce, const std::string& out, bool force);
  // Reads an unsigned transaction file, checks that it belongs to this
  // wallet, opens the key (refusing a file that holds it), lets approve see
  // the transaction (approve throws to refuse), signs its sign_hash as send
  // does, verifies the signature with the public key, and
  // writes the signed file to out (not over an existing file unless force).
  // Never sends anything, never changes the wallet file, and never writes a
  // text that holds the private key. Returns what was written.
  TransactionFile sign_transaction(const std::string& path, const std::string& out, bool force,
                                   const std::function<void(const TransactionFile&, bool proved)>& approve);
  // Reads a signed transaction file, checks that it belongs to this wallet
  // and that its signature verifies (locally, through liboqs), and submits
  // it with sendtx_signed_hash; returns the node's acceptance reply. A nonce
  // error is final (the signature is bound to the nonce) and says to prepare
  // again; any other "error:" reply throws it. After acceptance the wallet's
  // next_nonce becomes the nonce + 1 when that is ahead, with
  // AcceptedButUnsaved as in send when it cannot be stored.
  std::string submit_transaction(const std::string& path);

  // --- The payment journal (JournalReader, JournalRecorder): what this wallet prepared,
  // signed and paid, beside the wallet file. A submission that cannot be
  // recorded is not sent; any other record that cannot be written costs a
  // warning, never the command. ---

  // One line per payment of this wallet's address in the journal (see
  // payment_line), newest first, at most limit of them, each handed to line
  // as it is known: the journal is read back from its end, only as far as
  // the lines need. A paid payment, or one submitted without an answer, with
  // a txid gets the node's view from gettransfer appended
  // ("chain=confirmed height=H", "chain=pending", "chain=unknown") while the
  // node answers it (and one submitted without an answer that the chain
  // holds shows as accepted); after the first other reply (an "error:" line,
  // silence, a failed connection) the rest show the local view only. Reads
  // the wallet file's public lines for its address.
  // With a node that lists transfers (listtransfers), the lines end in
  // direction=sent, and the transfers the journal does not hold (received
  // ones above all) come in by height, each paid payment with the listing's
  // view; direction picks the sent or the received ones. Without such a node
  // (one warning says so), the journal's lines as above.
  void history(std::optional<std::int64_t> limit, const std::function<void(std::string&& line)>& line,
               Direction direction = Direction::BOTH);
  // Waits for the transfer's confirmations (ConfirmationWait), recording a
  // confirmation of a payment of the journal there.
  WaitOutcome wait_for_confirmation(const WaitRequest& request);

  // What the user or the program chose for this run (the lock's wait, where
  // notes go, blind signing, the fee ceiling, the cost of sealing); see
  // ClientSettings.
  ClientSettings& settings() { return _state.settings; }
  // What the run leaves beside its result: warnings for standard error and
  // the transfer the node accepted, if any.
  const RunOutcome& outcome() const { return _state.outcome; }

 private:
  // Throws WalletError when any line sent so far holds the private key (in
  // either case) or names a command that would carry it.
  void _assert_no_private_key_on_wire(std::string_view private_key_hex);

  TextRpcClient& _rpc;
  WalletStore& _store;
  KeygenFn _keygen;
  SignerFn _signer;
  std::optional<std::string> _liboqs_path;
  std::unique_ptr<LiboqsMlDsa87> _oqs;
  // The rooms that keep something for the client's life: what they all
  // share, and the key. The others hold nothing of their own and are made
  // for the command that needs them. The state refers to this client's key
  // backend, so neither is copied nor moved.
  ClientState _state;
  KeyCustody _custody;
};

}  // namespace talvorn
