#include "app/command_handlers.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "app/account_search.h"
#include "app/address_book.h"
#include "app/agent_client.h"
#include "app/command_result.h"
#include "app/message_proofs.h"
#include "app/payee_check.h"
#include "app/qr_code.h"
#include "app/recovery_phrase_io.h"
#include "app/share_destination.h"
#include "app/share_source.h"
#include "app/standard_streams.h"
#include "app/terminal_prompt.h"
#include "app/wallet_client.h"
#include "app/wallet_view.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "common/system_random.h"
#include "common/text.h"
#include "rpc/parse_kv.h"
#include "storage/account_seed.h"
#include "storage/checksummed_address.h"
#include "storage/recovery_phrase.h"
#include "storage/recovery_shares.h"

namespace talvorn {
namespace {

std::optional<std::string> phrase_file(const ParsedArgs& args) {
  return args.text.count("recovery_phrase_file") != 0 ? std::optional<std::string>(args.value("recovery_phrase_file"))
                                                      : std::nullopt;
}

std::optional<std::string> shares_dir(const ParsedArgs& args) {
  return args.text.count("shares_dir") != 0 ? std::optional<std::string>(args.value("shares_dir")) : std::nullopt;
}

// --shares K-of-N, which main has checked.
std::optional<ShareScheme> share_scheme(const ParsedArgs& args) {
  return args.text.count("shares") != 0 ? parse_share_scheme(args.value("shares")) : std::nullopt;
}

// The shares of seed handed out, as the phrase is, before the wallet is
// saved: a wallet whose shares could not be given out is not created.
void hand_out_shares(std::optional<ShareDestination>& destination, const SecretBytes& seed, ShareScheme scheme,
                     const ParsedArgs& args) {
  destination.emplace(ShareDestination::open(shares_dir(args), scheme));
  destination->deliver(make_shares(seed, scheme, "", system_random_bytes));
}

// A wallet written: its public fields, then the file.
CommandResult wallet_written(WalletClient& client, const WalletRecord& record) {
  return CommandResult::fields_and_file(public_fields(record), "wallet_file", client.store().path);
}

// The account of the phrase that --account names: 0, the phrase's own key,
// without it.
std::uint32_t account_of(const ParsedArgs& args) {
  return static_cast<std::uint32_t>(args.integer("account").value_or(0));
}

// The wallet of the account the command names, of the phrase (or shares)
// whose seed is xi, however xi was read.
WalletRecord create_account(WalletClient& client, const ParsedArgs& args, const SecretBytes& xi,
                            const std::function<void()>& before_save = nullptr) {
  const std::uint32_t account = account_of(args);
  return client.create_from_seed(account_seed(xi, account), args.flag("force"), args.flag("encrypt"), before_save,
                                 account);
}

// A seed from the system's generator, its words and its shares delivered
// before the wallet is saved: a wallet whose backup could not be given out
// is not created.
WalletRecord create_with_backup(WalletClient& client, const ParsedArgs& args) {
  const SecretBytes xi = system_random_bytes(ML_DSA_87_SEED_BYTES);
  const bool phrase = args.flag("recovery_phrase") || phrase_file(args);
  const std::optional<ShareScheme> scheme = share_scheme(args);
  std::optional<PhraseDestination> destination;
  std::optional<ShareDestination> shares;
  WalletRecord record = create_account(client, args, xi, [&] {
    if (phrase) {
      destination.emplace(PhraseDestination::open(phrase_file(args)));
      destination->deliver(phrase_from_seed(xi));
    }
    if (scheme) hand_out_shares(shares, xi, *scheme, args);
  });
  if (destination) destination->keep();
  if (shares) shares->keep();
  return record;
}

// main has put TALVORN_MAX_FEE in place of an absent --max-fee.
void set_transfer_options(WalletClient& client, const ParsedArgs& args) {
  client.settings().blind_sign = args.flag("blind_sign");
  client.settings().max_fee = args.integer("max_fee").value_or(DEFAULT_MAX_FEE);
}

// On a terminal, a payee neither named nor paid before is confirmed first;
// what is the word of the refusal ("sent", "prepared").
void ask_about_new_payees(WalletClient& client, const ParsedArgs& args, std::FILE* err, std::string_view what) {
  if (args.flag("yes") || !can_ask_about_payees()) return;
  const WalletStore& store = client.store();
  client.settings().approve_payee = [&store, err, what](const WalletRecord& wallet, const std::string& to,
                                                        std::int64_t amount, std::int64_t fee) {
    ask_about_new_payee(store, err, wallet, to, amount, fee, what);
  };
}

// What a person checks before signing. The payee most likely handed out the
// checksummed form, which 128 hex digits are hard to compare with by eye.
// Its name in the address book, when it has one, is what the person knows
// it by.
std::string signing_view(const TransactionFile& tx, const AddressBook& book) {
  std::string view = line_text(transaction_fields(tx));
  if (!is_address_hex(tx.to)) return view;
  view += " to_checksummed=" + checksummed_address(tx.to);
  try {
    if (const std::optional<std::string> name = book.name_of(tx.to)) view += " to_label=@" + *name;
  } catch (const Error&) {
    // A book that cannot be read names nobody; the signing goes on.
  }
  return view;
}

// What the user approves must reach the screen: a confirmation line that
// could not be written ends the command before anything is signed.
void require_written(std::FILE* err, const std::string& line) {
  if (const int error = write_line(err, line); error != 0) {
    throw WalletError("write standard error: " + std::string(std::strerror(error)));
  }
}

// What --timeout (or its default) and a count of confirmations ask for.
WaitRequest wait_request(const ParsedArgs& args, std::string txid, std::int64_t confirmations) {
  const std::int64_t seconds = args.integer("timeout").value_or(DEFAULT_WAIT_TIMEOUT_SECONDS);
  return {
      .txid = std::move(txid), .confirmations = confirmations, .timeout = std::chrono::milliseconds(seconds * 1000)};
}

// send --wait and submittx --wait: the reply stands as the result whatever
// the wait ends in; the outcome carries why it ended early.
CommandResult accepted_and_waited(WalletClient& client, const ParsedArgs& args, std::string reply) {
  const std::optional<std::int64_t> confirmations = args.integer("confirmations");
  if (args.flag("wait") || confirmations) {
    const auto fields = parse_kv(reply);
    const auto txid = fields.find("txid");
    if (txid == fields.end()) throw WalletError("the node's acceptance names no txid to wait for: " + reply);
    WaitRequest request = wait_request(args, txid->second, confirmations.value_or(1));
    request.accepted_here = true;
    client.wait_for_confirmation(request);
  }
  return accepted_transfer(client, std::move(reply));
}

}  // namespace

CommandResult accepted_transfer(const WalletClient& client, std::string reply) {
  std::optional<Paid> paid;
  if (const auto& tx = client.outcome().accepted) paid = Paid{.amount = tx->amount, .fee = tx->fee, .nonce = tx->nonce};
  return CommandResult::accepted_reply(std::move(reply), paid);
}

CommandResult run_createwallet(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  if (args.flag("recovery_phrase") || phrase_file(args) || share_scheme(args))
    return wallet_written(client, create_with_backup(client, args));
  return wallet_written(client, client.create(args.flag("force"), args.flag("encrypt")));
}

CommandResult run_restorewallet(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  // Refused before the user types 24 words for nothing.
  client.refuse_existing_wallet(args.flag("force"));
  forbid_core_dumps();
  const SecretBytes xi =
      args.flag("combine_shares") ? read_shares_seed(shares_dir(args)) : read_recovery_seed(phrase_file(args));
  const std::optional<ShareScheme> scheme = share_scheme(args);
  std::optional<ShareDestination> shares;
  const WalletRecord record = create_account(client, args, xi, [&] {
    if (scheme) hand_out_shares(shares, xi, *scheme, args);
  });
  if (shares) shares->keep();
  return wallet_written(client, record);
}

// Compares public data only, so that a sealed or watch-only wallet needs no
// passphrase, and writes nothing. The phrase's own key (account 0) is
// answered as it always was; another account is named.
CommandResult run_checkphrase(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord wallet = client.show();  // a missing wallet is said before 24 words are typed
  forbid_core_dumps();
  const SecretBytes xi = read_recovery_seed(phrase_file(args));
  const std::uint32_t account =
      account_of_wallet(xi, wallet, [&](const SecretBytes& seed) { return client.keys_from_seed(seed); });
  FieldLine line = {Field::of_text("recovery_phrase", "matches"), Field::of_text("address", wallet.address)};
  if (account != 0) line.push_back(Field::of_integer("account", account));
  return CommandResult::fields(std::move(line));
}

CommandResult run_checkshares(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord wallet = client.show();  // a missing wallet is said before any share is typed
  forbid_core_dumps();
  const SecretBytes xi = read_shares_seed(shares_dir(args));
  const std::uint32_t account = account_of_wallet(
      xi, wallet, [&](const SecretBytes& seed) { return client.keys_from_seed(seed); }, SeedOrigin::SHARES);
  FieldLine line = {Field::of_text("recovery_shares", "match"), Field::of_text("address", wallet.address)};
  if (account != 0) line.push_back(Field::of_integer("account", account));
  return CommandResult::fields(std::move(line));
}

CommandResult run_encryptwallet(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return wallet_written(client, client.encrypt_wallet());
}

CommandResult run_decryptwallet(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return wallet_written(client, client.decrypt_wallet());
}

CommandResult run_show(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.show();
  if (args.flag("qr")) {
    const std::string address = checksummed_address(record.address);
    return CommandResult::address(address, qr_drawing(qr_modules(ascii_upper(address))));
  }
  if (args.flag("checksummed")) return CommandResult::address(checksummed_address(record.address));
  return CommandResult::fields(public_fields(record, args.flag("pub")));
}

CommandResult run_getinfo(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return CommandResult::query_reply(client.getinfo());
}

CommandResult run_balance(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  if (args.text.count("address") == 0) return CommandResult::query_reply(client.balance());
  // main has turned @NAME and the tvn1... form into hex already.
  std::string hex = ascii_lower(args.value("address"));
  if (!is_address_hex(hex)) {
    throw WalletError("invalid address: expected 128 hex digits or the checksummed tvn1... form");
  }
  return CommandResult::query_reply(client.balance(std::move(hex)));
}

CommandResult run_fee(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return CommandResult::query_reply(client.fee_info());
}

CommandResult run_mine(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return CommandResult::query_reply(client.mine());
}

CommandResult run_send(WalletClient& client, const ParsedArgs& args, std::FILE* err) {
  set_transfer_options(client, args);
  ask_about_new_payees(client, args, err, "sent");
  std::string reply =
      client.send(args.value("to"), *args.integer("amount"), args.integer("fee"), args.integer("nonce"));
  return accepted_and_waited(client, args, std::move(reply));
}

CommandResult run_exportwatchonly(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.export_watch_only(args.value("path"), args.flag("force"));
  return CommandResult::fields_and_file(public_fields(record), "watch_only_file", WalletStore(args.value("path")).path);
}

CommandResult run_preparetx(WalletClient& client, const ParsedArgs& args, std::FILE* err) {
  set_transfer_options(client, args);
  ask_about_new_payees(client, args, err, "prepared");
  const TransactionFile tx = client.prepare_transaction(args.value("to"), *args.integer("amount"), args.integer("fee"),
                                                        args.integer("nonce"), args.value("out"), args.flag("force"));
  return CommandResult::fields_and_file(transaction_fields(tx), "tx_file", args.value("out"));
}

// What is about to be signed goes to standard error, after a warning when
// its hash could not be checked against it (a hash that could be is proved
// by then, or the file was refused); on a terminal the user confirms it, and
// without one only --yes lets the signature be made.
CommandResult run_signtx(WalletClient& client, const ParsedArgs& args, std::FILE* err) {
  const std::string& in = args.value("file");
  const std::string out = args.text.count("out") != 0 ? args.value("out") : in + ".signed";
  const bool ask = !args.flag("yes");
  client.settings().blind_sign = args.flag("blind_sign");
  const auto approve = [&](const TransactionFile& shown, bool proved) {
    if (!proved) {
      require_written(err,
                      "warning: --blind-sign: this sign_hash could NOT be checked against the fields below (the "
                      "file names no sign_hash scheme this wallet knows); you are trusting the machine that "
                      "prepared it");
    }
    require_written(err, "about to sign: " + signing_view(shown, AddressBook(client.store())));
    if (!ask) return;
    if (!confirm_on_terminal("Sign this transaction? [y/N] ",
                             "refusing to sign without confirmation: there is no terminal to ask on (pass --yes "
                             "to sign without asking)")) {
      throw WalletError("signing declined: nothing was signed");
    }
  };
  const TransactionFile tx = client.sign_transaction(in, out, args.flag("force"), approve);
  return CommandResult::fields_and_file(transaction_fields(tx), "signed_file", out);
}

CommandResult run_submittx(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  client.settings().blind_sign = args.flag("blind_sign");
  std::string reply = client.submit_transaction(args.value("signed"));
  return accepted_and_waited(client, args, std::move(reply));
}

// The journal's reader hands over each payment as its line.
CommandResult run_history(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  std::vector<PaymentLine> payments;
  const Direction direction = args.flag("sent")       ? Direction::SENT
                              : args.flag("received") ? Direction::RECEIVED
                                                      : Direction::BOTH;
  // Read once: each line shows its payee's checksummed form and label.
  Labels labels;
  try {
    labels = AddressBook(client.store()).labels();
  } catch (const Error& e) {
    if (client.settings().on_note) {
      client.settings().on_note(std::string("warning: the address book could not be read (") + e.what() +
                                "): history shows no labels");
    }
  }
  client.history(
      args.integer("limit"),
      [&](std::string&& line) { payments.push_back(PaymentLine::of_text(with_address_names(labels, line))); },
      direction);
  return CommandResult::payments(std::move(payments));
}

// The transfer's state when the wait ended: confirmed (its block and
// confirmations) or pending.
CommandResult run_waittx(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const std::string& txid = args.value("txid");
  if (txid.size() != 64 || txid.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw WalletError("invalid txid: expected 64 lower-case hex digits");
  }
  const WaitOutcome now =
      client.wait_for_confirmation(wait_request(args, txid, args.integer("confirmations").value_or(1)));
  FieldLine line = {Field::of_text("txid", txid)};
  if (now.state == WaitOutcome::State::CONFIRMED) {
    line.push_back(Field::of_text("state", "confirmed"));
    line.push_back(Field::of_integer("height", now.height));
  } else {
    line.push_back(Field::of_text("state", now.state == WaitOutcome::State::PENDING ? "pending" : "unknown"));
  }
  line.push_back(Field::of_integer("confirmations", now.confirmations));
  return CommandResult::fields(std::move(line));
}

// The address book needs neither the node nor the wallet's key: each
// command makes the book of the wallet's path and hands its warning on.
namespace {

void warn_if(WalletClient& client, const std::string& warning) {
  if (!warning.empty()) client.settings().on_note("warning: " + warning);
}

FieldLine label_fields(const std::string& name, const std::string& address) {
  return {Field::of_text("label", name), Field::of_text("checksummed", checksummed_address(address)),
          Field::of_text("address", address)};
}

}  // namespace

// main has checked the arguments' count and resolved the address ("@NAME"
// and tvn1... included) before anything was read.
CommandResult run_label(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  AddressBook book(client.store());
  if (args.flag("remove")) {
    std::string warning;
    const std::string& given = args.value("address");
    const std::string name = given.starts_with('@') ? given.substr(1) : given;
    const std::string address = book.remove(name, warning);
    warn_if(client, warning);
    FieldLine line = label_fields(name, address);
    line.insert(line.begin(), Field::of_flag("removed", true));
    return CommandResult::fields(std::move(line));
  }
  const std::string& address = args.value("address");
  if (!is_address_hex(address)) {
    throw WalletError("label needs an address: 128 lower-case hex digits, its checksummed tvn1... form or @NAME");
  }
  warn_if(client, book.add(address, args.value("name")));
  return CommandResult::fields(label_fields(args.value("name"), address));
}

// One line per name, sorted by name: the name, the tvn1... form, the hex.
CommandResult run_labels(WalletClient& client, const ParsedArgs&, std::FILE*) {
  std::vector<PaymentLine> lines;
  for (const auto& [name, address] : AddressBook(client.store()).labels().names) {
    FieldLine fields = label_fields(name, address);
    lines.push_back({.text = line_text(fields), .time = std::nullopt, .state = std::nullopt, .fields = fields});
  }
  return CommandResult::labels(std::move(lines));
}

CommandResult run_exportlabels(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const std::size_t records = AddressBook(client.store()).export_to(args.value("file"), args.flag("force"));
  return CommandResult::fields_and_file({Field::of_integer("records", static_cast<std::int64_t>(records))},
                                        "label_file", args.value("file"));
}

CommandResult run_importlabels(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  AddressBook book(client.store());
  std::string warning;
  const ImportCounts counts = book.import_from(args.value("file"), warning);
  warn_if(client, warning);
  return CommandResult::fields_and_file({Field::of_integer("added", static_cast<std::int64_t>(counts.added)),
                                         Field::of_integer("unchanged", static_cast<std::int64_t>(counts.unchanged)),
                                         Field::of_integer("skipped", static_cast<std::int64_t>(counts.skipped))},
                                        "address_book", book.path());
}

// A signed message needs the key but neither the node nor the lock: the
// room is made of the store, liboqs and the key's custody.
namespace {

MessageProofs message_proofs(WalletClient& client) {
  return MessageProofs(
      client.store(), [&client]() -> LiboqsMlDsa87& { return client.oqs_backend(); },
      [&client](const WalletRecord& wallet) { return client.private_key_of(wallet, KeyUse::SIGN); },
      [&client](const WalletRecord& wallet) {
        return AgentClient::of_sealed_wallet(client.store().path, wallet, client.settings().on_note);
      });
}

FieldLine proof_fields(const MessageProof& proof) {
  FieldLine line = {Field::of_text("network", proof.network), Field::of_text("address", proof.address),
                    Field::of_text("checksummed", checksummed_address(proof.address))};
  if (proof.file) {
    line.push_back(Field::of_text("file_name", proof.file->name));
    line.push_back(Field::of_text("file_sha3_256", proof.file->sha3_256));
  }
  return line;
}

}  // namespace

// main has checked that exactly one of the text and --file is given.
CommandResult run_signmessage(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  MessageProofs proofs = message_proofs(client);
  const MessageProof proof =
      args.text.count("file") != 0 ? proofs.sign_file(args.value("file")) : proofs.sign_text(args.value("text"));
  FieldLine fields = proof_fields(proof);
  fields.insert(fields.begin() + 3, Field::of_text("context", std::string(MESSAGE_CONTEXT)));
  if (proof.text) fields.push_back(Field::of_text("text", *proof.text));
  fields.push_back(Field::of_text("public_key", proof.public_key));
  fields.push_back(Field::of_text("signature", proof.signature));
  return CommandResult::block(format_message_proof(proof), "proof", std::move(fields));
}

// What the proof holds that a reader compares with what was asked for: the
// network, the address in both forms, its name here, and a file's digest.
// The text itself is in the proof, and is not repeated.
CommandResult run_verifymessage(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const std::optional<std::string> file =
      args.text.count("file") != 0 ? std::optional<std::string>(args.value("file")) : std::nullopt;
  const VerifiedProof verified = message_proofs(client).verify(args.value("proof"), file);
  FieldLine line = {Field::of_text("message_proof", "valid")};
  for (Field& field : proof_fields(verified.proof)) {
    if (field.key != "file_name") line.push_back(std::move(field));
  }
  if (verified.label) line.insert(line.begin() + 4, Field::of_text("label", *verified.label));
  return CommandResult::fields(std::move(line));
}

}  // namespace talvorn
