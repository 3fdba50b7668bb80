#pragma once
// Every wallet operation: reads the wallet file through the store, talks to
// the node through the RPC client, reaches liboqs only when a key must be
// generated or a message signed, and asks for a passphrase only when a
// private key must be sealed or unsealed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payments.h"
#include "common/constants.h"
#include "common/functions.h"
#include "common/secret.h"
#include "rpc/text_rpc_client.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/key_sealing.h"
#include "storage/payment_journal.h"
#include "storage/sign_hash_scheme.h"
#include "storage/transaction_format.h"
#include "storage/wallet_store.h"

namespace talvorn {

// How a refused sign_hash is reported: what did not match, what was not
// done ("nothing was signed"), and who named the scheme.
struct SignHashRefusal {
  std::string_view mismatch;
  std::string_view undone;
  std::string_view source = "the node";
};
inline constexpr std::string_view NODE_HASH_MISMATCH =
    "the node's sign_hash does not match the transaction you asked for";

// True when scheme is one the wallet knows and gives sign_hash for
// transfer; false when there is no scheme or an unknown one. A known scheme
// that gives another hash throws WalletError: refusal.mismatch, the hash
// expected, refusal.undone.
bool proves(const TransferFields& transfer, std::string_view sign_hash, const std::optional<std::string>& scheme,
            const SignHashRefusal& refusal);
// A scheme that proves could not use, as a refusal names it: "sign_hash_scheme
// NAME, which this wallet does not know", NAME cut short and in printable
// ASCII only, since a node or a file chose it.
std::string unknown_scheme_named(std::string_view scheme);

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

// Errors, unless said otherwise: WalletError with the one-line message the
// user sees, std::system_error for a failed OS call (connect, read, write),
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
  // file written: a failure there leaves no wallet.
  WalletRecord create_from_seed(const SecretBytes& seed, bool force = false, bool encrypt = false,
                                const std::function<void()>& before_save = nullptr);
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
  enum class KeyUse { CONVERT, SIGN };
  std::shared_ptr<const SecretString> private_key_of(const WalletRecord& record, KeyUse use = KeyUse::CONVERT);
  // Under the writer lock: seals a plain wallet's key with a new passphrase,
  // or gives a sealed one a new passphrase (the old one first); returns the
  // record saved. On failure the file keeps its old form.
  WalletRecord encrypt_wallet();
  // Under the writer lock: turns a sealed wallet back into the plain form
  // and returns the record saved; "wallet is not sealed: PATH" for a plain
  // one. On failure the file keeps its old form.
  WalletRecord decrypt_wallet();

  // --- Sending (defined in send_flow.cc) ---

  // The node's recommended_min_fee, never below 0 (a missing field is 0);
  // WalletError when it is not an integer.
  std::int64_t recommended_fee();
  // The signature of message as hex, from the signer, else liboqs.
  std::string sign_local(std::string_view private_key_hex, std::string_view message);
  // Sends amount to to_addr under the writer lock: the node builds the
  // transaction, the wallet signs its sign_hash locally, the node accepts
  // the signed transaction; returns the acceptance reply. fee, when absent,
  // is the node's recommendation, refused before tx_build when it is above
  // the ceiling (set_max_fee). A nonce the node rejects is followed by the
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

  // --- Cold storage (defined in cold_storage.cc): a watch-only wallet on a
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

  // --- The payment journal (journal_client.cc): what this wallet prepared,
  // signed and paid, beside the wallet file. Recording is best effort: a
  // journal that cannot be written costs a warning, never the command. ---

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
  void history(std::optional<std::int64_t> limit, const std::function<void(std::string&& line)>& line);

  // Lines for standard error about writes that completed but may not be
  // durable; the command's result stands.
  const std::vector<std::string>& warnings() const { return _warnings; }

  // How long a writer waits for the wallet's lock, and where the notice
  // that it is waiting goes (nowhere by default).
  void set_lock_wait(WalletLockWait wait) { _lock_wait = std::move(wait); }
  void set_lock_notice(std::function<void(const std::string&)> notice) { _lock_wait.on_notice = std::move(notice); }
  // Where the lines go ("note: …") that tell the user what a command did
  // beside its result, such as where a replaced wallet is kept (nowhere by
  // default). Said at once, so that they are heard even when the command
  // fails afterwards.
  void set_note_sink(std::function<void(const std::string&)> sink) { _on_note = std::move(sink); }

  // With blind signing, a sign_hash that cannot be checked against its
  // fields is signed, with a warning: one whose scheme the wallet does not
  // know, and one without a scheme in a wallet that has seen one proved
  // before. Without it both are refused; only a wallet that has never seen a
  // proof signs a hash that comes with no scheme at all. A hash that a known
  // scheme contradicts is never signed.
  void set_blind_sign(bool blind) { _blind_sign = blind; }

  // The highest recommended_min_fee that send and prepare_transaction pay
  // without a fee given (DEFAULT_MAX_FEE unless set); a higher one is refused
  // before tx_build. A fee given is never capped.
  void set_max_fee(std::int64_t max_fee) { _max_fee = max_fee; }

  // What the node accepted in this run (send, submit_transaction), also when
  // its next nonce could not be stored; nullopt before an acceptance.
  const std::optional<TransactionFile>& accepted_transfer() const { return _accepted; }

  // The cost of the key derivation for keys sealed from now on; a key
  // already sealed opens with the parameters stored beside it.
  void set_sealing_params(SealingParams params) { _sealing_params = params; }
  const SealingParams& sealing_params() const { return _sealing_params; }

 private:
  // Throws WalletError when any line sent so far holds the private key (in
  // either case) or names a command that would carry it.
  void _assert_no_private_key_on_wire(std::string_view private_key_hex);
  std::string _own_address_or(std::optional<std::string> address);
  void _refuse_existing_at(const std::string& target, bool force) const;
  // Under the writer lock: keeps the file that record replaces, with its
  // payment journal, saves record, and says where the old file is kept; a
  // file of the same key is not kept, and gives record its pinned scheme
  // instead. A save that fails removes the copy again, unsaid: nothing was
  // replaced. The old key is in one file or both at every moment, each
  // with its journal.
  void _save_replacing(WalletRecord& record);
  void _say_replaced(const ReplacedWallet& replaced);
  // Checks and saves a new record made by make_keys, as create describes.
  WalletRecord _create(bool force, bool encrypt, const std::function<WalletRecord()>& make_keys,
                       const std::function<void()>& before_save);
  SecretString _ask_passphrase(PassphrasePurpose purpose);
  // Seals key_hex into the record with a new passphrase and drops the
  // record's plain private key.
  void _seal_into(WalletRecord& record, std::string_view key_hex);
  // Loads the wallet and, from then on, keeps its private key off every
  // RPC line.
  WalletRecord _load_wallet();
  void _store_next_nonce(WalletRecord& wallet, std::int64_t accepted, const std::string& reply,
                         std::string_view next_command = "send");
  // --- The transfer core that send and prepare_transaction share
  // (transfer_core.cc). ---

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
    std::string fields;  // _transfer_fields: the words before the nonce
    std::int64_t first_nonce = 0;

    // What the sign_hash must commit to at nonce.
    TransferFields transfer_at(std::int64_t nonce) const;
    // The transaction at nonce, unsigned.
    TransactionFile transaction_at(std::int64_t nonce, const std::string& sign_hash,
                                   std::optional<std::string> scheme) const;
  };
  // Checks the amount and the recipient, then loads the wallet with load
  // (which takes whatever lock and key the caller needs), refuses its own
  // address, chooses the fee (asking the node when none is given) and the
  // first nonce: start_nonce, else the wallet's next_nonce, at least 1.
  TransferPlan _plan_transfer(const TransferRequest& request, const std::function<WalletRecord()>& load);
  // "FROM PUBKEY TO AMOUNT FEE ": the words before the nonce on the line.
  static std::string _transfer_fields(const WalletRecord& wallet, const std::string& to_addr, std::int64_t amount,
                                      std::int64_t fee);
  // The given fee, else the node's recommendation up to the ceiling; never
  // below 0.
  std::int64_t _fee_to_use(std::optional<std::int64_t> fee);
  // What tx_build answered: the hash to sign and the scheme the node says it
  // computed it by.
  struct BuiltTransaction {
    std::string sign_hash;
    std::optional<std::string> scheme;
    std::string txid;  // "" when the node named none
  };
  // Given each built transaction with its nonce: nullopt when it is done
  // with it, or the node's nonce-error reply to a later step, which moves on
  // to the next nonce.
  using AttemptFn = std::function<std::optional<std::string>(const BuiltTransaction& built, std::int64_t nonce)>;
  // The nonce attempts: tx_build at plan's first nonce and each next one,
  // SEND_ATTEMPTS in all, each built transaction handed to attempt. A nonce
  // error moves on to the next nonce; any other "error:" reply of tx_build
  // throws it. Throws the last nonce error when every attempt ended in one
  // (failure when none was heard).
  void _run_nonce_attempts(const TransferPlan& plan, std::string failure, const AttemptFn& attempt);
  // tx_build with the nonce: its sign_hash, or nullopt after a nonce error
  // (kept in last_error); any other "error:" reply throws it.
  std::optional<BuiltTransaction> _build_sign_hash(const std::string& fields, std::int64_t nonce,
                                                   std::string& last_error);
  // Who will rely on a new signature: the node, which verifies it anyway
  // (a given signer is trusted, and a liboqs without OQS_SIG_verify costs a
  // warning), or a signed transaction file, which must verify before it is
  // written.
  enum class SignatureUse { SEND, SIGNED_FILE };
  // Signs sign_hash (its text, not bytes decoded from it) with the key,
  // drops a "pq=" prefix, refuses a signature that holds the key, and
  // verifies it with public_key as use asks; returns the signature as hex.
  std::string _sign_checked(const SecretString& lower_key, const std::string& public_key, std::string_view sign_hash,
                            SignatureUse use);
  // Throws unless the wallet may sign sign_hash for transfer: as proves;
  // a scheme it does not know is refused, and so is no scheme in a wallet
  // pinned to one, unless blind signing. Returns true when the hash was
  // proved, and then pins the scheme in wallet (in memory; the caller saves
  // it).
  bool _vouch_for(WalletRecord& wallet, const TransferFields& transfer, std::string_view sign_hash,
                  const std::optional<std::string>& scheme, const SignHashRefusal& refusal);
  // Records a proved scheme in the wallet file after a command that does not
  // otherwise write it; a failure is a warning, the command's result stands.
  void _pin_scheme(const WalletRecord& wallet);
  // sendtx_signed_hash, then the guard over every line sent; the reply,
  // which may be an "error:" line, but never empty.
  std::string _submit_signed(const std::string& fields, std::int64_t nonce, const std::string& signature,
                             std::string_view private_key_hex);
  // Refuses a watch-only wallet where the private key is needed.
  void _require_key(const WalletRecord& record) const;
  // A lower-case copy of a plain key, shared with the RPC guard: the one the
  // guard took when the wallet was loaded, when it is this key, so that a
  // send holds one copy of the key rather than two.
  std::shared_ptr<const SecretString> _lower_copy_of(std::string_view private_key_hex);
  // Checks a signature that liboqs made against the wallet's public key
  // before it goes out: a faulty library or a damaged key fails here, not at
  // the node. A signer given to the constructor is trusted as it is.
  void _check_own_signature(const std::string& public_key, std::string_view message, const std::string& signature);
  void _note(const SaveOutcome& outcome);
  // The journal beside the wallet file (links followed).
  PaymentJournal _journal() const;
  // Appends an event for transfer (file "-" when there is none); a failure
  // becomes one warning.
  void _record(JournalEvent event, const TransactionFile& transfer, const std::string& file,
               std::map<std::string, std::string> extra = {});
  // Runs store (which stores the next nonce) after the node accepted
  // transfer with reply, and records the acceptance: "unsaved" when store
  // throws AcceptedButUnsaved, which goes on.
  void _record_acceptance(const TransactionFile& transfer, const std::string& file, const std::string& reply,
                          const std::function<void()>& store);
  // Appends entry to the journal; what failed ("" when it is on disk), and
  // in where the journal's path.
  std::string _append(const JournalEntry& entry, std::string& where) const;
  // Before transfer goes to the node: a "submitting" event on disk, or a
  // WalletError that says nothing was sent.
  void _record_submitting(const TransactionFile& transfer, const std::string& file, const std::string& txid);
  void _warn_about_journal(const std::string& warning);
  // Scans the journal, with one warning for the lines it left out for their
  // nonce.
  void _scan_journal(const PaymentJournal& journal, JournalOrder order, const JournalVisit& visit);
  // The nonce after the payments of address that the journal holds as
  // unsettled (see NonceHolders); a journal that cannot be read refuses
  // preparetx, which cannot tell then which nonces are free.
  std::optional<std::int64_t> _nonce_after_journal(const std::string& address, std::int64_t wallet_next_nonce);
  // The journal's payment of sign_hash; nullopt, with a warning, when the
  // journal cannot be read, or without one when it holds none.
  std::optional<Payment> _journal_payment(const std::string& sign_hash);
  // The node's gettransfer reply for txid when it is one of the three
  // answers, else nullopt (and the node is not asked again).
  std::optional<std::string> _chain_view(const std::string& txid);
  // Why the node refused tx's nonce, as far as the journal and gettransfer
  // tell.
  std::string _nonce_refusal(const TransactionFile& tx, const WalletRecord& wallet, const std::string& reply,
                             const std::string& path);
  // Adds a line for standard error unless it is there already.
  void _warn_once(const std::string& warning);
  // Takes the wallet's writer lock unless this client holds it already. It
  // is kept until the client goes away, after the run has printed its
  // result, so that the order in which runs print is the order in which
  // their records were stored.
  void _hold_write_lock(bool create_parents);
  // As above, for a wallet that may not exist yet, at the target that the
  // store resolved; missing directories are created.
  void _hold_write_lock(const std::string& target);
  // Before the writer lock is taken: opens a sealed wallet's key (asking
  // for its passphrase) and, with new_passphrase, asks for the new one, so
  // that no other writer waits while the user types, a slow passphrase
  // source answers or the key derivation runs, and a wrong passphrase is
  // known before a new one is asked for.
  void _open_before_locking(bool new_passphrase, KeyUse use = KeyUse::CONVERT);
  // The record's private key, as private_key_of gives it; a key opened
  // before the lock serves when the record's key lines are still the ones
  // it was opened from.
  std::shared_ptr<const SecretString> _private_key_under_lock(const WalletRecord& record, KeyUse use = KeyUse::CONVERT);

  TextRpcClient& _rpc;
  WalletStore& _store;
  KeygenFn _keygen;
  SignerFn _signer;
  std::optional<std::string> _liboqs_path;
  PassphraseFn _passphrase;
  std::unique_ptr<LiboqsMlDsa87> _oqs;
  std::vector<std::string> _warnings;
  std::optional<WalletWriteLock> _write_lock;
  WalletLockWait _lock_wait;
  std::function<void(const std::string&)> _on_note;
  // Opened or asked for ahead of the lock, each used once.
  struct EarlyKey {
    WalletRecord from;
    std::shared_ptr<const SecretString> key;
  };
  std::optional<EarlyKey> _early_key;
  std::optional<SecretString> _early_seal;
  SealingParams _sealing_params = DEFAULT_SEALING_PARAMS;
  bool _blind_sign = false;
  std::int64_t _max_fee = DEFAULT_MAX_FEE;
  std::optional<TransactionFile> _accepted;
  bool _node_knows_transfers = true;
  bool _journal_warned = false;
};

}  // namespace talvorn
