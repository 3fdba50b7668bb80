// Cold storage: the full wallet lives on a machine that never touches a
// network and only signs; a watch-only copy on the networked machine
// prepares transactions and submits them once signed. Between the two
// travel transaction files, which hold public data and signatures only.
//
// The signer recomputes the sign_hash from the fields it shows, by the
// scheme that the node named and the file carries, so that a compromised
// networked machine cannot put honest-looking fields beside the hash of
// another transfer. Beyond that: the key signs only on this machine, only a
// file that names this wallet, only after a person (or --yes) approved it,
// and no text it writes holds the key.

#include "app/cold_storage.h"

#include "common/errors.h"
#include "common/text.h"
#include "rpc/node_reply.h"
#include "storage/transaction_file.h"
#include "storage/wallet_format.h"

namespace talvorn {
namespace {

// A transaction for another wallet, or for this key on another network, is
// refused before anything is signed or sent.
void check_belongs(const TransactionFile& tx, const WalletRecord& wallet, const std::string& path) {
  const char* differs = nullptr;
  if (tx.network != wallet.network) {
    differs = "network";
  } else if (tx.algorithm != wallet.algorithm) {
    differs = "algorithm";
  } else if (tx.from != wallet.address) {
    differs = "from";
  } else if (tx.public_key != wallet.public_key) {
    differs = "public_key";
  }
  if (differs != nullptr) {
    throw WalletError("transaction file " + path + " is not for this wallet: its " + differs +
                      " differs from the wallet's");
  }
}

}  // namespace

WalletRecord ColdStorage::export_watch_only(const std::string& path, bool force) {
  WalletRecord record = _state.store.load_public();
  record.sealed.reset();
  record.watch_only = true;

  const WalletStore target(path);
  const auto refuse_existing = [&] {
    if (is_other_than_a_file(target.path))
      throw WalletError("watch-only file " + target.path + " is not a regular file");
    if (!target.exists()) return;
    if (!force) throw WalletError("file exists: " + target.path + " (pass --force to overwrite)");
    refuse_replacing_a_key(target.path);
  };
  refuse_existing();
  const WalletWriteLock lock = target.lock_for_write(true);
  refuse_existing();  // another writer may have finished meanwhile
  _state.note(target.save(record));
  return record;
}

TransactionFile ColdStorage::prepare_transaction(const std::string& to_addr, std::int64_t amount,
                                                 std::optional<std::int64_t> fee,
                                                 std::optional<std::int64_t> start_nonce, const std::string& out,
                                                 bool force) {
  TransferPlan plan = _core.plan({to_addr, amount, fee, start_nonce}, [&] {
    // A file that signtx would refuse is not prepared.
    if (!is_transaction_recipient(to_addr)) {
      throw WalletError(
          "preparetx needs the recipient as an address: 128 lower-case hex digits, or its checksummed "
          "form (tvn1...)");
    }
    check_transaction_output(out, force);  // before the node is asked anything
    // Held from the journal's reading to the recording of this payment:
    // two preparetx at once would otherwise give out the same nonce.
    _state.hold_write_lock(false);
    return _state.load_wallet();
  });
  // A payment prepared earlier and not yet settled holds its nonce: the
  // next one must not be signed over the same nonce, or only one of the two
  // could ever be paid.
  if (!start_nonce) {
    const std::optional<std::int64_t> after = _reader.nonce_after_journal(plan.wallet.address, plan.first_nonce);
    if (after && *after > plan.first_nonce) plan.first_nonce = *after;
  }
  TransactionFile tx;
  _core.run_nonce_attempts(
      plan, "preparetx failed", [&](const BuiltTransaction& built, std::int64_t nonce) -> std::optional<std::string> {
        const bool newly_pinned = !plan.wallet.sign_hash_scheme;
        const bool proved = _core.vouch_for(plan.wallet, plan.transfer_at(nonce), built.sign_hash, built.scheme,
                                            {NODE_HASH_MISMATCH, "nothing was written"});
        tx = plan.transaction_at(nonce, built.sign_hash, built.scheme);
        const std::string warning = write_transaction_file(out, tx, force);
        if (!warning.empty()) _state.outcome.warnings.push_back(warning);
        _recorder.record(JournalEvent::PREPARED, tx, out, {{"txid", built.txid}});
        if (proved && newly_pinned) _core.pin_scheme(plan.wallet);
        return std::nullopt;
      });
  return tx;
}

namespace {

// The fields the signer shows, as the hash must commit to them.
TransferFields fields_of(const TransactionFile& tx) {
  return {tx.network, tx.from, tx.public_key, tx.to, tx.amount, tx.fee, tx.nonce};
}

void refuse_key_in(const std::string& path, const SecretString& text, const SecretString& lower_key) {
  if (contains_ignoring_case(text.str(), lower_key.str())) {
    throw WalletError("transaction file " + path + " holds the wallet's private key: refusing to sign it");
  }
}

}  // namespace

TransactionFile ColdStorage::sign_transaction(const std::string& path, const std::string& out, bool force,
                                              const std::function<void(const TransactionFile&, bool)>& approve) {
  // Loaded without arming the RPC guard: nothing here goes near the node.
  WalletRecord wallet = _state.store.load();
  _state.require_key(wallet);
  const SecretString text = read_transaction_text(path);
  TransactionFile tx = parse_transaction_file(path, text.str());
  if (tx.signature) throw WalletError("transaction file " + path + " is signed already");
  check_belongs(tx, wallet, path);
  check_transaction_output(out, force);
  // A plain key needs no passphrase: a file that carries it must not put it
  // on the screen. A sealed key is opened only once the user has approved
  // what it is to sign.
  std::shared_ptr<const SecretString> key;
  if (!wallet.sealed) {
    key = _custody.private_key_of(wallet, KeyUse::SIGN);
    refuse_key_in(path, text, *key);
  }
  const std::string mismatch = "transaction file " + path + ": its sign_hash does not match the fields it shows";
  const bool proved = proves(fields_of(tx), tx.sign_hash, tx.sign_hash_scheme,
                             {mismatch, "it was changed after preparetx; nothing was signed"});
  if (!proved && !_state.settings.blind_sign) {
    const std::string named =
        tx.sign_hash_scheme ? unknown_scheme_named(*tx.sign_hash_scheme) : "no sign_hash scheme this wallet knows";
    throw WalletError("transaction file " + path + " names " + named +
                      ", so its sign_hash cannot be checked against the fields shown; nothing was signed (pass "
                      "--blind-sign to sign it anyway)");
  }
  // Signing a file needs liboqs whatever the key (the signature is verified
  // before it is written): found before the user approves, and before a
  // sealed key's passphrase and key derivation.
  (void)_state.backend.oqs();
  approve(tx, proved);
  // A sealed wallet's agent signs in place of the passphrase; the key it
  // holds never comes here, so neither the file nor the signature can hold it.
  std::optional<AgentClient> agent = key ? std::nullopt : _custody.agent_for(wallet);
  if (agent) {
    tx.signature =
        _core.sign_by_agent(*agent, fields_of(tx), tx.sign_hash, tx.sign_hash_scheme, SignatureUse::SIGNED_FILE);
  } else {
    if (!key) {
      key = _custody.private_key_of(wallet, KeyUse::SIGN);
      refuse_key_in(path, text, *key);
    }
    const SecretString& lower_key = *key;
    tx.signature = _core.sign_checked(lower_key, tx.public_key, tx.sign_hash, SignatureUse::SIGNED_FILE);
    if (contains_ignoring_case(format_transaction(tx), lower_key.str())) {
      throw WalletError("refusing to write a transaction file that holds the private key");
    }
  }
  const std::string warning = write_transaction_file(out, tx, force);
  if (!warning.empty()) _state.outcome.warnings.push_back(warning);
  _recorder.record(JournalEvent::SIGNED, tx, out);
  return tx;
}

std::string ColdStorage::submit_transaction(const std::string& path) {
  // Taken before the load, as send does: the nonce is stored afterwards.
  _state.hold_write_lock(false);
  WalletRecord wallet = _state.load_wallet();
  const SecretString text = read_transaction_text(path);
  const TransactionFile tx = parse_transaction_file(path, text.str());
  if (!tx.signature) {
    throw WalletError("transaction file " + path + " is not signed (sign it with signtx on the offline machine)");
  }
  check_belongs(tx, wallet, path);
  const bool newly_pinned = !wallet.sign_hash_scheme;
  const std::string source = "transaction file " + path;
  const std::string mismatch = source + ": its sign_hash does not match its fields";
  const bool proved =
      _core.vouch_for(wallet, fields_of(tx), tx.sign_hash, tx.sign_hash_scheme, {mismatch, "nothing was sent", source});
  // The node would refuse a bad signature too; checked here, a damaged or
  // edited file never reaches it.
  if (!_state.backend.oqs().verify(tx.public_key, tx.sign_hash, *tx.signature)) {
    throw WalletError("transaction file " + path +
                      ": its signature does not verify for its public_key and sign_hash; nothing was sent");
  }

  _recorder.record_submitting(tx, path, "");
  std::string reply = _core.submit_signed(TransferCore::transfer_fields(wallet, tx.to, tx.amount, tx.fee), tx.nonce,
                                          *tx.signature, wallet.private_key);
  if (reply.starts_with("error:")) {
    // Read before this refusal is recorded: an acceptance of this very file
    // earlier is what the user needs to hear of.
    const bool nonce_refused = is_nonce_error(reply);
    const std::string why = nonce_refused ? _reader.nonce_refusal(tx, wallet, reply, path) : reply;
    // A payment submitted before its turn is not refused, only early: it
    // keeps its nonce and waits, signed.
    const bool early = tx.nonce > wallet.next_nonce && nonce_refused;
    _recorder.record(early ? JournalEvent::EARLY : JournalEvent::REFUSED, tx, path, {{"reply", journal_reply(reply)}});
    throw WalletError(why);
  }
  _state.outcome.accepted = tx;
  _recorder.record_acceptance(tx, path, reply, [&] {
    if (tx.nonce >= wallet.next_nonce) {
      _core.store_next_nonce(wallet, tx.nonce, reply, "preparetx");
    } else if (proved && newly_pinned) {
      _core.pin_scheme(wallet);
    }
  });
  return reply;
}

}  // namespace talvorn
