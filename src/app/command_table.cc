/*
 * Holds the definition of the command line as constant data: option and argument tables, then
 * COMMANDS, whose rows join a definition to the function that runs it. COMMAND_DEFS is the same
 * rows without the functions, and build_parser hands it to the parser along with the global
 * options, some of whose defaults come from the environment. find_command leads from a name back
 * to the row and so to its handler. Several help texts repeat figures held by constants elsewhere;
 * the static_asserts stop the build when such a constant changes, and the text beside the assert
 * then has to change with it.
 */
#include "app/command_table.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_limits.h"
#include "app/command_handlers.h"
#include "common/constants.h"

namespace talvorn {
namespace {

constexpr OptionDef flag(std::string_view name, std::string_view help) {
  return {name, ArgKind::FLAG, help, std::nullopt};
}

// Four tables take this option: send, preparetx, signtx and submittx. The spelling is shared but
// the help is not, because what goes ahead unchecked differs: signing, writing a file or
// submitting one.
constexpr OptionDef blind_sign(std::string_view help) { return flag("--blind-sign", help); }

constexpr std::string_view RECIPIENT_HELP =
    "recipient address: 128 hex digits, the checksummed tvn1... form (checked here, then sent to the node as "
    "hex), or @NAME from the address book (labels)";
constexpr std::string_view REPLACE_WALLET_HELP = "replace an existing wallet file (the old wallet is kept beside it)";
constexpr std::string_view FEE_HELP =
    "fee (default: the node's recommended_min_fee, up to --max-fee); a fee given here is paid as it is";
// The default the help names is the constant's.
static_assert(DEFAULT_MAX_FEE == 1000);
// No default is stored although the help names one: with std::nullopt, an option left out can be
// told from one given as 1000, and by the help TALVORN_MAX_FEE counts only when it is left out.
// The range starts at 0, which accepts a recommended fee of 0 and nothing above it.
constexpr OptionDef MAX_FEE_OPTION = {
    "--max-fee",
    ArgKind::INTEGER,
    "without --fee, refuse before tx_build a recommended_min_fee above this (default: TALVORN_MAX_FEE, else "
    "1000)",
    std::nullopt,
    0,
    INT64_MAX};
// For --yes of send and preparetx, where it answers the question about a new payee. The --yes of
// signtx skips the confirmation before signing instead, and has its own text.
constexpr std::string_view NEW_PAYEE_HELP =
    "pay a recipient that is neither in the address book nor paid before without asking (the question comes "
    "only when standard input and standard error are both terminals)";
// For restorewallet and checkphrase, which read the words. createwallet has an option of the same
// name, --recovery-phrase-file, but writes the file, so this text does not fit there.
constexpr std::string_view PHRASE_FILE_HELP =
    "read the 24 words from the first line of this file, which others must not be able to read (default: "
    "ask on the terminal)";

// The value is TEXT in the form K-of-N, such as 2-of-3, so the table sets no number range for it
// and the limits stand here in words. The 33 words of a share follow from the seed: at 10 bits a
// word, 256 bits fill 26 words, and the scheme's fixed part takes 7 more.
constexpr std::string_view SHARES_HELP =
    "split the key's 32-byte seed into N recovery shares (SLIP-39, 33 words each), any K of which restore the "
    "wallet (restorewallet --combine-shares): shown one at a time on the terminal, each checked before the next, "
    "or written with --shares-dir; 2 <= K <= N <= 16";
// The direction differs by command: createwallet writes to --shares-dir and checkshares reads from
// it, so each has its own text. restorewallet can do either and explains both in its own table.
constexpr std::string_view SHARES_DIR_HELP =
    "write each share of --shares to its own new file DIR/share-I-of-N.txt (mode 0600; DIR is made when "
    "missing, and an existing share file is refused) instead of the terminal";
constexpr std::string_view READ_SHARES_DIR_HELP =
    "read the shares from the files in this directory, one share on the first line of each (files whose name "
    "begins with '.' are skipped; others must not be able to read them) (default: ask on the terminal)";
// The accounts the help names are the derivation's.
static_assert(MAX_ACCOUNT == 2'147'483'647 && ACCOUNTS_SEARCHED == 100);
// One range for createwallet and restorewallet: if they differed, a wallet could be made for an
// account that restorewallet refuses. The upper end is 2^31 - 1. ACCOUNTS_SEARCHED is asserted for
// the help of checkphrase further down, which names the phrase's own key and accounts 1 to 99, 100
// in all.
constexpr OptionDef account_option(std::string_view help) {
  return {"--account", ArgKind::INTEGER, help, std::nullopt, 0, MAX_ACCOUNT};
}

// Used by send and preparetx. The order carries the meaning: the first word is the recipient and
// the second the amount, so swapping the entries would change what existing command lines say.
constexpr PositionalDef TRANSFER_ARGUMENTS[] = {{"to", ArgKind::TEXT, RECIPIENT_HELP},
                                                {"amount", ArgKind::INTEGER, "amount to send"}};

// Each sub-command's options and arguments, constant data that no start
// builds or copies.
constexpr OptionDef CREATEWALLET_OPTIONS[] = {
    flag("--force", REPLACE_WALLET_HELP),
    flag("--encrypt",
         "seal the private key with a passphrase (asked twice on the terminal, or "
         "--passphrase-file)"),
    flag("--recovery-phrase",
         "derive the key pair from a new seed and show it once, as 24 words to write down, on the terminal "
         "(never on standard output or standard error), then ask for three of them back to check the written "
         "copy before the wallet is saved; restorewallet restores the wallet from them"),
    {"--recovery-phrase-file", ArgKind::PATH,
     "write the 24 words of --recovery-phrase to this new file instead of the terminal (implies "
     "--recovery-phrase; the file is created with mode 0600, and an existing one is refused)",
     std::nullopt},
    {"--shares", ArgKind::TEXT, SHARES_HELP, std::nullopt},
    {"--shares-dir", ArgKind::PATH, SHARES_DIR_HELP, std::nullopt},
    account_option("with --recovery-phrase: make the wallet of this account of the new phrase, 0 to 2147483647 "
                   "(default 0, the phrase's own key); every account is a key of its own, and the one phrase "
                   "restores each of them (restorewallet --account)")};

constexpr OptionDef SHOW_OPTIONS[] = {
    flag("--pub", "also print the full public key hex"),
    flag("--checksummed",
         "print only the address, in the checksummed tvn1... form to hand to a payer (not with --pub)"),
    flag("--qr",
         "draw the checksummed address as a QR code for a phone's camera, then print it as --checksummed does "
         "(not with --pub or --json)")};

// The default and the status the help names are the constants'.
static_assert(DEFAULT_WAIT_TIMEOUT_SECONDS == 600 && EXIT_NOT_CONFIRMED == 4);
// Shared by send, submittx and waittx. A timeout of 0 is within the range, and the upper end is
// 365 days in seconds (365 * 86400 = 31536000). The default of 600 is not stored here, only named
// in the help and tied to the constant by the assert above.
constexpr OptionDef TIMEOUT_OPTION = {
    "--timeout",
    ArgKind::INTEGER,
    "how long to wait for the confirmations, in seconds (default: 600); a wait that ends first ends with status 4",
    std::nullopt,
    0,
    31'536'000};
constexpr OptionDef WAIT_OPTION =
    flag("--wait",
         "once the node accepted the transfer, wait until it has --confirmations (default 1), polling gettransfer; "
         "status 4 when --timeout ends the wait first (the transfer stays accepted: do not pay again)");
// With no stored default, a --confirmations that was typed can be told from one that was not,
// which the implied --wait depends on. The range starts at 1, since 0 confirmations would leave
// nothing to wait for.
constexpr OptionDef CONFIRMATIONS_OPTION = {"--confirmations",
                                            ArgKind::INTEGER,
                                            "with --wait (which it implies): the confirmations to wait for (default 1)",
                                            std::nullopt,
                                            1,
                                            1'000'000};

// The range of --nonce begins at 1, so 0 and negative numbers fall outside it. The last three
// options belong together: --wait turns the waiting on, and the other two say for how many
// confirmations and for how long.
constexpr OptionDef SEND_OPTIONS[] = {
    {"--fee", ArgKind::INTEGER, FEE_HELP, std::nullopt},
    {"--nonce", ArgKind::INTEGER,
     "first nonce to try (default: the wallet's next_nonce); use it when the wallet's next_nonce is behind or "
     "ahead of the chain, for example after exit status 3 or a node restart (the node's getbalance shows its "
     "next_nonce)",
     std::nullopt, 1, INT64_MAX},
    MAX_FEE_OPTION,
    flag("--yes", NEW_PAYEE_HELP),
    blind_sign("sign the node's sign_hash even when it cannot be checked: the node names a sign_hash scheme "
               "this wallet does not know, or none although this wallet has seen one proved (a hash that a known "
               "scheme contradicts is never signed)"),
    WAIT_OPTION,
    CONFIRMATIONS_OPTION,
    TIMEOUT_OPTION};

// Changing a passphrase takes two of them: the global --passphrase-file supplies the current one
// and this option the new one, so a sealed wallet can be given a new passphrase with neither
// typed.
constexpr OptionDef ENCRYPTWALLET_OPTIONS[] = {
    {"--new-passphrase-file", ArgKind::PATH,
     "read the new passphrase from the first line of this file, which others must not be able to read or write "
     "(the current one comes from --passphrase-file or the terminal)",
     std::nullopt}};

// --shares has two uses, told apart by its value: --shares 2-of-3 asks for the restored seed to be
// split, while a bare --shares counts as --combine-shares by way of bare_flag. That member holds
// combine_shares, with an underscore and no leading dashes, and has to follow if --combine-shares
// is renamed. --shares-dir depends on the same choice: it is read with --combine-shares and
// written with --shares.
constexpr OptionDef RESTOREWALLET_OPTIONS[] = {
    flag("--force", REPLACE_WALLET_HELP),
    flag("--encrypt", "seal the private key with a passphrase, as createwallet --encrypt"),
    {"--recovery-phrase-file", ArgKind::PATH, PHRASE_FILE_HELP, std::nullopt},
    flag("--combine-shares",
         "restore from K recovery shares instead of the 24 words: typed on the terminal (not shown; each checked "
         "as it is given), or read from the files of --shares-dir"),
    {.name = "--shares",
     .kind = ArgKind::TEXT,
     .help = "with K-of-N, split the restored wallet's seed into N recovery shares, any K of which restore it, as "
             "createwallet --shares; given alone, restore from shares (as --combine-shares)",
     .default_value = std::nullopt,
     .bare_flag = "combine_shares"},
    {"--shares-dir", ArgKind::PATH,
     "with --combine-shares, the directory of share files to read; with --shares, the directory to write them to "
     "(as createwallet --shares-dir)",
     std::nullopt},
    account_option("restore this account of the phrase, 0 to 2147483647 (default 0, the phrase's own key: the "
                   "wallet createwallet made without --account)")};

constexpr OptionDef CHECKSHARES_OPTIONS[] = {{"--shares-dir", ArgKind::PATH, READ_SHARES_DIR_HELP, std::nullopt}};

constexpr OptionDef CHECKPHRASE_OPTIONS[] = {{"--recovery-phrase-file", ArgKind::PATH, PHRASE_FILE_HELP, std::nullopt}};

constexpr OptionDef EXPORTWATCHONLY_OPTIONS[] = {
    flag("--force", "replace an existing watch-only file (never a file that holds a private key)")};
constexpr PositionalDef EXPORTWATCHONLY_ARGUMENTS[] = {{"path", ArgKind::PATH, "the watch-only wallet file to write"}};

// The default nonce can go past that of send, because payments prepared but not yet paid are
// counted: with next_nonce 5 and unpaid ones at 5 and 6, the next is 7. In the --out row the two
// range ends are written out just to reach the last member, true, which the --out of signtx leaves
// unset; the help there names a default file, and here it names none.
constexpr OptionDef PREPARETX_OPTIONS[] = {
    {"--fee", ArgKind::INTEGER, FEE_HELP, std::nullopt},
    {"--nonce", ArgKind::INTEGER,
     "first nonce to try (default: the wallet's next_nonce, or the nonce after the payments prepared and not "
     "yet paid in the journal)",
     std::nullopt, 1, INT64_MAX},
    MAX_FEE_OPTION,
    {"--out", ArgKind::PATH, "the transaction file to write", std::nullopt, INT64_MIN, INT64_MAX, true},
    flag("--force", "replace an existing transaction file"),
    flag("--yes", NEW_PAYEE_HELP),
    blind_sign("write the transaction even when its sign_hash cannot be checked: the node names a sign_hash "
               "scheme this wallet does not know, or none although this wallet has seen one proved")};

// Without --out, the name is derived from the input: payment.tx is signed into payment.tx.signed.
// --yes and --blind-sign are separate consents: one skips the confirmation, the other accepts a
// sign_hash that cannot be checked against the fields shown.
constexpr OptionDef SIGNTX_OPTIONS[] = {
    {"--out", ArgKind::PATH, "the signed transaction file to write (default: FILE.signed)", std::nullopt},
    flag("--yes", "sign without asking for confirmation on the terminal"),
    flag("--force", "replace an existing signed file"),
    blind_sign("sign a file that names no sign_hash scheme this wallet knows, whose sign_hash therefore cannot "
               "be checked against the fields shown (a hash that a known scheme contradicts is never signed)")};
constexpr PositionalDef SIGNTX_ARGUMENTS[] = {{"file", ArgKind::PATH, "the transaction file from preparetx"}};

constexpr OptionDef SUBMITTX_OPTIONS[] = {
    blind_sign("submit a file whose sign_hash cannot be checked: it names a sign_hash scheme this wallet does "
               "not know, or none although this wallet has seen one proved"),
    WAIT_OPTION, CONFIRMATIONS_OPTION, TIMEOUT_OPTION};
constexpr PositionalDef SUBMITTX_ARGUMENTS[] = {{"signed", ArgKind::PATH, "the signed transaction file from signtx"}};

// --remove changes what the first argument means: in label --remove alice, the word alice lands in
// the slot called address although it is a name, and the second slot stays empty.
constexpr OptionDef LABEL_OPTIONS[] = {
    flag("--remove", "remove the name given as the one argument (label --remove NAME)")};
// The trailing true marks an argument that may be left out. name has it for the sake of --remove;
// the address of balance, the confirmations of waittx and the text of signmessage have it too. In
// each of these lists it stands on the last entry, so leaving that argument out shifts no other.
constexpr PositionalDef LABEL_ARGUMENTS[] = {
    {"address", ArgKind::TEXT,
     "the address to name: 128 hex digits, the checksummed tvn1... form or @NAME; with --remove, the name to "
     "remove"},
    {"name", ArgKind::TEXT, "the name: 1 to 32 characters of A-Z, a-z, 0-9, '.', '_' and '-', not starting with '-'",
     true}};

constexpr OptionDef EXPORTLABELS_OPTIONS[] = {flag("--force", "replace an existing file")};
constexpr PositionalDef EXPORTLABELS_ARGUMENTS[] = {
    {"file", ArgKind::PATH, "the BIP-329 JSON Lines file to write (created 0600)"}};
constexpr PositionalDef IMPORTLABELS_ARGUMENTS[] = {{"file", ArgKind::PATH, "the BIP-329 JSON Lines file to read"}};

constexpr OptionDef HISTORY_OPTIONS[] = {
    {"--limit", ArgKind::INTEGER, "show at most this many payments (default: all)", std::nullopt, 1, INT64_MAX},
    flag("--sent", "only the payments this key sent"),
    flag("--received", "only the payments this key received (needs a node that lists transfers); with --sent, both")};

constexpr PositionalDef BALANCE_ARGUMENTS[] = {
    {"address", ArgKind::TEXT,
     "the account to ask about: 128 hex digits, the checksummed tvn1... form or @NAME (default: this wallet's)", true}};

// Waiting needs no flag here, and the number of confirmations is the second argument instead of
// the --confirmations option that send and submittx take.
constexpr OptionDef WAITTX_OPTIONS[] = {TIMEOUT_OPTION};
constexpr PositionalDef WAITTX_ARGUMENTS[] = {
    {"txid", ArgKind::TEXT, "the transfer's txid (64 lower-case hex digits), as send or submittx printed it"},
    {"confirmations", ArgKind::INTEGER, "the confirmations to wait for (default 1)", true}};

constexpr OptionDef SIGNMESSAGE_OPTIONS[] = {
    {"--file", ArgKind::PATH,
     "sign this file instead of a text: the proof names its base name and holds its SHA3-256 (not with TEXT)",
     std::nullopt}};
constexpr PositionalDef SIGNMESSAGE_ARGUMENTS[] = {
    {"text", ArgKind::TEXT,
     "the text to sign: UTF-8 of up to 65536 bytes, lines allowed, without TAB, backslash or any other control "
     "character (or --file)",
     true}};

constexpr OptionDef VERIFYMESSAGE_OPTIONS[] = {
    {"--file", ArgKind::PATH, "also check that the proof signs this file (its SHA3-256)", std::nullopt}};
constexpr PositionalDef VERIFYMESSAGE_ARGUMENTS[] = {
    {"proof", ArgKind::PATH, "the file that holds the proof from signmessage, or - for standard input"}};

// The figures the help names are the constants'.
static_assert(DEFAULT_UNLOCK_SECONDS == 600 && MAX_UNLOCK_SECONDS == 43200);
// --for is TEXT because its number may carry a unit: 90s, 10m and 2h are 90, 600 and 7200 seconds,
// and the longest, 12h, is the 43200 asserted above. --max-amount looks at one payment with its
// fee: under a limit of 100, an amount of 98 passes with a fee of 2 but not with 3. --max-total
// adds up over payments. Both ranges start at 1, so 0 cannot stand for "no limit"; leaving the
// option out does.
constexpr OptionDef UNLOCK_OPTIONS[] = {
    {"--for", ArgKind::TEXT,
     "how long the agent keeps the key: seconds, or minutes or hours with m or h after the number (90s, 10m, 2h; "
     "default 10m, at most 12h)",
     std::nullopt},
    {"--max-amount", ArgKind::INTEGER, "refuse to sign a payment whose amount and fee together are above this",
     std::nullopt, 1, INT64_MAX},
    {"--max-total", ArgKind::INTEGER,
     "sign payments whose amounts and fees together come to at most this; the agent ends once it is spent",
     std::nullopt, 1, INT64_MAX},
    {"--payees", ArgKind::TEXT,
     "labelled: sign only payments to addresses named in the address book, as it is at each signature; any (the "
     "default): every payee",
     std::nullopt},
    flag("--allow-blind-sign",
         "let a request with --blind-sign have a sign_hash signed that the agent cannot check (refused by default)"),
    flag("--status", "show the running agent's time and budget left instead (status 1 when none runs)")};

// Sub-commands in the order that help lists them: each its definition and
// what runs it.
constexpr Command COMMANDS[] = {
    {{"createwallet", "create a local ML-DSA-87 address", CREATEWALLET_OPTIONS, {}}, run_createwallet},
    {{"show", "print address (never the private key)", SHOW_OPTIONS, {}}, run_show},
    {{"getinfo", "query daemon getinfo", {}, {}}, run_getinfo},
    {{"balance", "getbalance for the local address, or for the address given", {}, BALANCE_ARGUMENTS}, run_balance},
    {{"fee", "fee_info", {}, {}}, run_fee},
    {{"send", "tx_build, local ML-DSA-87 sign, sendtx_signed_hash", SEND_OPTIONS, TRANSFER_ARGUMENTS}, run_send},
    {{"mine", "optional: mine one block to the local address", {}, {}}, run_mine},
    {{"encryptwallet",
      "seal the private key with a passphrase, or change the passphrase of a sealed wallet",
      ENCRYPTWALLET_OPTIONS,
      {}},
     run_encryptwallet},
    {{"decryptwallet", "store the private key unsealed again, in the plain form", {}, {}}, run_decryptwallet},
    {{"restorewallet",
      "recreate a wallet from its 24-word recovery phrase, typed on the terminal (not shown; one line or several) "
      "or read from a file, or from its recovery shares (--combine-shares)",
      RESTOREWALLET_OPTIONS,
      {}},
     run_restorewallet},
    {{"checkphrase",
      "check a 24-word recovery phrase against this wallet (plain, sealed or watch-only; no passphrase is asked, "
      "nothing is written): status 0 when it gives this wallet's key, as its own or as one of its accounts 1 to 99 "
      "(or the one the wallet file names), which the line then names; 1 when it does not",
      CHECKPHRASE_OPTIONS,
      {}},
     run_checkphrase},
    {{"checkshares",
      "check recovery shares (K of them, or more) against this wallet (plain, sealed or watch-only; no passphrase "
      "is asked, nothing is written): status 0 when they give this wallet's key, 1 when they do not",
      CHECKSHARES_OPTIONS,
      {}},
     run_checkshares},
    {{"exportwatchonly",
      "write a watch-only copy of the wallet (public fields and nonce, no private key) for a networked machine",
      EXPORTWATCHONLY_OPTIONS, EXPORTWATCHONLY_ARGUMENTS},
     run_exportwatchonly},
    {{"preparetx", "tx_build only: write the transaction to a file for signtx on the offline machine (any wallet)",
      PREPARETX_OPTIONS, TRANSFER_ARGUMENTS},
     run_preparetx},
    {{"signtx", "sign a transaction file offline with the full wallet; opens no network connection", SIGNTX_OPTIONS,
      SIGNTX_ARGUMENTS},
     run_signtx},
    {{"submittx",
      "verify a signed transaction file and submit it with sendtx_signed_hash (any wallet, watch-only included)",
      SUBMITTX_OPTIONS, SUBMITTX_ARGUMENTS},
     run_submittx},
    {{"history",
      "the payments of this wallet's key that it prepared, signed or paid, newest first, from its journal "
      "(WALLET.journal); with a node that answers gettransfer, also the chain's view of each paid one; with a node "
      "that lists transfers (listtransfers), also the payments received, each line ending in direction=sent or "
      "direction=received",
      HISTORY_OPTIONS,
      {}},
     run_history},
    {{"waittx",
      "wait until a transfer has the confirmations asked for (default 1), polling gettransfer: status 0 when it "
      "has, 4 when --timeout ends the wait first",
      WAITTX_OPTIONS, WAITTX_ARGUMENTS},
     run_waittx},
    {{"label",
      "name an address in the address book beside the wallet (WALLET.labels), or remove a name: @NAME then "
      "stands for the address wherever one is taken",
      LABEL_OPTIONS, LABEL_ARGUMENTS},
     run_label},
    {{"labels", "list the address book: one line per name, sorted: NAME, the tvn1... form, the hex", {}, {}},
     run_labels},
    {{"exportlabels", "write the address book as BIP-329 JSON Lines (addr and tx records)", EXPORTLABELS_OPTIONS,
      EXPORTLABELS_ARGUMENTS},
     run_exportlabels},
    {{"importlabels",
      "add the addr, pubkey and tx records of a BIP-329 JSON Lines file to the address book; a file with any line "
      "it cannot take is refused with the line's number, and nothing is written",
      {},
      IMPORTLABELS_ARGUMENTS},
     run_importlabels},
    {{"signmessage",
      "prove control of this wallet's address: sign a text (or --file) under the context talvorn-message-v1, "
      "which no transaction signature has, and print the proof, an armoured block for verifymessage; sealed "
      "wallets ask for the passphrase; opens no network connection",
      SIGNMESSAGE_OPTIONS, SIGNMESSAGE_ARGUMENTS},
     run_signmessage},
    {{"verifymessage",
      "check a proof from signmessage (any wallet's): its public key against its address and its signature; "
      "prints the address, its tvn1... form and its name in the address book: status 0 when the proof holds, 1 "
      "when it does not",
      VERIFYMESSAGE_OPTIONS, VERIFYMESSAGE_ARGUMENTS},
     run_verifymessage},
    {{"unlock",
      "unseal the key once and leave it with an agent that signs send's and signtx's transfers without the "
      "passphrase, within the limits given, until --for ends, lock, or a limit is spent (docs/AGENT.md)",
      UNLOCK_OPTIONS,
      {}},
     run_unlock},
    {{"lock", "end the wallet's agent at once, wiping the key it holds (status 0 when none runs)", {}, {}}, run_lock},
};

// The definitions alone, for the parser: a constant array like the rows.
template <std::size_t N>
constexpr std::array<CommandDef, N> definitions_of(const Command (&rows)[N]) {
  std::array<CommandDef, N> defs{};
  for (std::size_t i = 0; i < N; ++i) defs[i] = rows[i].def;
  return defs;
}
// A constant with static storage, not a temporary, because build_parser sets def.commands from it.
// Its entries keep the order of COMMANDS, and a row added there is carried over with no count to
// update.
constexpr auto COMMAND_DEFS = definitions_of(COMMANDS);

// The wallet a user always means, wherever the shell stands; an empty value
// is no value. A value from the environment is kept by the definition.
std::string_view env_or(ParserDef& def, const char* name, std::string_view fallback) {
  // getenv returns a pointer into the environment, which a later setenv may invalidate, so the
  // text goes through def.keep. The fallback is passed on as it is and has to outlive the
  // definition, as the constant DEFAULT_WALLET_PATH does. An unset and an empty TALVORN_WALLET
  // both lead to it.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? def.keep(value) : fallback;
}

std::string_view env_or_empty(ParserDef& def, const char* name) {
  // An unset variable gives an empty default, not std::nullopt, so the options that use this have
  // a default value in either case.
  const char* value = std::getenv(name);
  return value != nullptr ? def.keep(value) : "";
}

}  // namespace

std::span<const Command> commands() { return COMMANDS; }

// Compares whole names, case included, so neither Send nor sen finds send. The pointer leads into
// the static table and stays valid for the whole run; for an unknown name it is nullptr, which the
// caller has to test for.
const Command* find_command(std::string_view name) {
  for (const Command& command : COMMANDS) {
    if (command.def.name == name) return &command;
  }
  return nullptr;
}

// A help text put together here is a temporary std::string, gone at the end of its statement, so
// it goes through def.keep before an option refers to it. A literal lives as long as the program
// and can be used directly.
ParserDef build_parser() {
  ParserDef def;
  def.prog = std::string(PROGRAM_NAME);
  def.version = std::string(PROGRAM_VERSION);
  def.description = "TALVORN local mainnet wallet. Loopback write RPC only.";
  // These options belong to the program and not to one sub-command. --rpc-port names its default
  // in the help but stores none, so a port that was typed can be told from one that was not; its
  // range is that of a 16-bit port number. --token-file has no default either, while --rpc-token
  // takes its default from TALVORN_RPC_TOKEN, and the help forbids the file together with either
  // of those.
  def.options = {
      {"--wallet", ArgKind::PATH, def.keep("wallet file path (default: " + std::string(DEFAULT_WALLET_PATH) + ")"),
       env_or(def, "TALVORN_WALLET", DEFAULT_WALLET_PATH)},
      {"--rpc-host", ArgKind::TEXT,
       def.keep("the node's host: 127.0.0.1, ::1 or localhost (default: " + std::string(DEFAULT_RPC_HOST) + ")"),
       DEFAULT_RPC_HOST},
      {"--rpc-port", ArgKind::INTEGER,
       def.keep("the node's TEXT RPC port (default: " + std::to_string(DEFAULT_RPC_PORT) + ")"), std::nullopt, 0,
       65535},
      {"--rpc-token", ArgKind::TEXT, "optional TALVORN_RPC_TOKEN prefix", env_or_empty(def, "TALVORN_RPC_TOKEN")},
      {"--liboqs", ArgKind::PATH,
       "liboqs to load first, for the commands that make keys, sign or verify: createwallet, restorewallet, "
       "checkphrase, checkshares, send, signtx, submittx, signmessage and verifymessage (default: TALVORN_LIBOQS, "
       "then the usual places)",
       env_or_empty(def, "TALVORN_LIBOQS")},
      {"--token-file", ArgKind::PATH,
       "read the RPC token from the first line of this file, which others must not be able to read or write; prefer "
       "it (or TALVORN_RPC_TOKEN) to --rpc-token, whose value every local user can see in the process list; not "
       "together with either",
       std::nullopt},
      {"--passphrase-file", ArgKind::PATH,
       "read the passphrase of a sealed wallet from the first line of this file, which others must not be able to "
       "read or write (default: ask on the terminal)",
       std::nullopt},
      {"--node-user", ArgKind::TEXT,
       "the account the node runs under, when it is not yours: a user name or uid whose listener on the RPC port "
       "may receive the token and the requests; a port held by any other user is refused (default: "
       "TALVORN_NODE_USER)",
       env_or_empty(def, "TALVORN_NODE_USER")},
      {"--json", ArgKind::FLAG,
       "print the result as one JSON object on one line (integers as numbers, flags as booleans, a node's reply as "
       "\"reply\" and \"raw\"); getinfo, balance, fee and mine then fail with status 1 when the node replies "
       "with an error or not at all",
       std::nullopt},
  };
  def.commands = COMMAND_DEFS;
  // Scripts branch on these statuses, so a changed exit code means changing this text too. 4 is
  // EXIT_NOT_CONFIRMED, tied to its value by the assert above TIMEOUT_OPTION, and 141 is 128 + 13,
  // the status a shell reports for a process ended by SIGPIPE.
  def.epilog =
      "exit status: 0 done; 1 failure (\"error: \" and the reason on standard error); 2 usage error; 3 the node "
      "accepted a send but the wallet file could not be updated (the reply on standard output, the nonce to "
      "continue from on standard error); submittx ends the same way in the same case; 4 a wait (send --wait, "
      "submittx --wait, waittx) ended before the transfer, which the node accepted, had its confirmations (do not "
      "pay again); 141 standard output's pipe "
      "was closed by its reader (quietly, as SIGPIPE would)";
  return def;
}

}  // namespace talvorn
