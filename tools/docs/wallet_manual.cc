/*
 * Builds the wallet's Manual: the prose that the option table cannot supply. Each section has a
 * helper that returns a title and a body, and wallet_manual gathers these with a description and
 * the notes keyed by option or command. Bodies and the description are roff already, made with the
 * roff builders, while titles, notes and the summary are plain text that man_page escapes; roff in
 * a plain field would show its escapes on the page. Figures taken from shared constants follow the
 * code, but file layouts, messages and the other figures are literals to be kept in step by hand.
 */
#include "common/build_info.h"
#include "common/constants.h"
#include "docs/manual_parts.h"
#include "docs/manuals.h"
#include "docs/roff.h"
#include "signer/library_search.h"

namespace talvorn::docs {
namespace {

// man_page puts this behind a paragraph with the option table's own description, under the same
// heading, so it has to read on from that text. It is inserted there unescaped, which is why each
// paragraph goes through roff_paragraph here. That also ends it with a newline, so the two can be
// joined with + and the .SH that follows still begins a line. The second paragraph agrees with the
// usage lines of command_section, which show the global options before the command's name. --wal
// serves as the example only as long as no other option begins with those letters.
std::string description() {
  return roff_paragraph(
             "talvorn-wallet keeps one ML-DSA-87 (FIPS 204) key pair in a local wallet file and talks to the "
             "chain's node only over the node's loopback TEXT RPC, one request line and one reply line per "
             "connection. The node builds transactions; the wallet signs their hash locally. The private key "
             "never goes on the wire and is never printed.") +
         roff_paragraph(
             "Global options stand before the command, a command's own options and arguments after it. A long "
             "option may be shortened to any prefix that fits one option only (--wal for --wallet) and takes its "
             "value as the next argument or after \"=\". An argument that looks like a negative number is a "
             "value, not an option.");
}

// Each line of the example is one step of the search, in order, so a change to that order in the
// code has to be repeated here. Adjacent literals join before + applies, so the list and the
// bundled path reach roff_example as one text; should the path begin with a dot, it is guarded
// there and not read as a roff request. The installed path is worked out from the sample program
// path /usr/bin/talvorn-wallet, not from where the generator runs. The --liboqs note refers to
// this title in capitals, as man_page prints it, so the two change together.
ManualSection keys_and_liboqs() {
  return {
      "Keys and liboqs",
      roff_paragraph("createwallet, restorewallet, checkphrase, send and signtx load liboqs to generate the key pair "
                     "and to sign, submittx to verify a signature; the other commands never load it and work "
                     "without it. The library is searched for in this order, and the first that loads is used:") +
          roff_example("--liboqs PATH\n$TALVORN_LIBOQS\n/usr/local/lib/liboqs.so\n/usr/lib/liboqs.so\n"
                       "liboqs.so, liboqs.dylib, oqs.dll (through the system loader)\n"
                       "the versioned liboqs that ldconfig -p lists\n" +
                       std::string(BUNDLED_PROVIDER_FROM_BINDIR) + " from the program's own directory") +
          roff_paragraph("The last candidate is the ML-DSA-87 provider installed with the wallet (" +
                         bundled_provider_path("/usr/bin/talvorn-wallet") +
                         " for /usr/bin/talvorn-wallet): a library that offers liboqs's signature calls for ML-DSA-87 "
                         "over OpenSSL 3.5. It is tried only when that file exists, so a liboqs installed anywhere "
                         "earlier in the list wins, and with the wallet installed nothing needs setting.")};
}

// The digit counts are two per byte: 5184 for a 2592-byte ML-DSA-87 public key, 9792 for its
// 4896-byte private key and 128 for a 64-byte address. The sample is literal text, so a line added
// to the file format has to be added here as well. Only the default path comes from a constant; as
// a std::string it can be joined with + and is escaped together with its sentence. The sample's
// last line has no line end because roff_example adds one, and a second would print as an empty
// line.
ManualSection wallet_file() {
  return {
      "Wallet file",
      roff_paragraph("The wallet file holds the key pair and the next nonce as ASCII key=value lines after two comment "
                     "lines, with mode 0600:") +
          roff_example("# TALVORN mainnet local wallet. Keep this file private.\n"
                       "# Never commit it. Never paste the private key into RPC.\n"
                       "network=mainnet\nalgorithm=ml-dsa-87\naddress=(128 hex digits)\n"
                       "public_key=(5184 hex digits)\nprivate_key=(9792 hex digits)\nnext_nonce=1") +
          roff_paragraph("The default, " + std::string(DEFAULT_WALLET_PATH) +
                         ", is relative to the working directory: run from another directory, the wallet reads (and "
                         "createwallet creates) another file. Give --wallet an absolute path to use one wallet from "
                         "anywhere. The file holds the only copy of the private key: keep a backup and never commit "
                         "it. It is never rewritten in place: a new file is written beside it, synced, read back and "
                         "renamed over it.")};
}

// The figures depend on each other. sealed_key is 4896 bytes of key and 16 of tag, 4912 in all,
// hence 9824 hex digits; kdf_salt is 16 bytes, aead_nonce 24, and kdf_memlimit is 192 * 1024 *
// 1024, or 192 MiB. A change to any public line in the associated data makes decryption fail,
// while next_nonce, being outside it, can be raised without the passphrase. As an example of the
// length prefix, "mainnet" has 7 bytes and is preceded by 00 00 00 07. The --passphrase-file note
// points here by the title.
ManualSection sealed_wallets() {
  return {
      "Sealed wallets",
      roff_paragraph(
          "A sealed wallet file holds the private key encrypted under a passphrase: createwallet --encrypt "
          "makes one, encryptwallet seals a plain wallet (or, on a sealed one, changes the passphrase) and "
          "decryptwallet turns it back into the plain form. Only send, signtx, encryptwallet and decryptwallet ask "
          "for the passphrase; the other commands read the public lines as they are, and show adds "
          "sealed=1. The passphrase comes from the controlling terminal with echo off (a new one is asked "
          "twice, must not be blank, and is warned about when shorter than 12 characters; a signal that "
          "ends the wallet at the prompt gives the terminal its echo back first), or from the first line "
          "of the file that --passphrase-file names; never from an argument "
          "or the environment. A wrong passphrase, or a sealed key that was changed or moved into another "
          "wallet's file, fails with \"wrong passphrase or damaged wallet file\" before anything is sent. "
          "The passphrase cannot be recovered.") +
          roff_paragraph("The private_key line is replaced by the sealed key; the public lines stay in the clear:") +
          roff_example("network=mainnet\nalgorithm=ml-dsa-87\naddress=(128 hex digits)\n"
                       "public_key=(5184 hex digits)\nnext_nonce=1\nkdf=argon2id\nkdf_opslimit=1\n"
                       "kdf_memlimit=201326592\nkdf_salt=(32 hex digits)\naead=xchacha20poly1305\n"
                       "aead_nonce=(48 hex digits)\nsealed_key=(9824 hex digits)") +
          roff_paragraph("The key is Argon2id (version 0x13, parallelism 1, 32 bytes) of the passphrase with kdf_salt, "
                         "kdf_opslimit passes and kdf_memlimit bytes of memory. sealed_key is the XChaCha20-Poly1305 "
                         "encryption, under that key and aead_nonce, of the raw 4896-byte secret key, followed by "
                         "its 16-byte tag. The associated data is \"talvorn sealed private key v1\", a zero byte, "
                         "then network, algorithm, address and public_key as the file spells them, each preceded by "
                         "its length as 4 bytes, most significant first. next_nonce is outside it.")};
}

// The counts fit together: 256 bits of seed and 8 of checksum make 264, and 264 / 24 gives 11 bits
// a word, an index into 2048 words. About one random wrong phrase in 256 passes an 8-bit checksum,
// so only a comparison of the derived key, as checkphrase makes it, shows that a phrase belongs to
// a wallet. The phrase carries the seed and nothing else, which is why a restored wallet begins at
// next_nonce 1 and may be behind the chain. The notes for createwallet, restorewallet and
// checkphrase refer to this title.
ManualSection recovery_phrase() {
  return {
      "Recovery phrase",
      roff_paragraph("createwallet --recovery-phrase draws a 32-byte seed from the operating system, derives the key "
                     "pair from it as FIPS 204 key generation does, and shows the seed once as 24 words of the "
                     "standard English word list (256 bits and an 8-bit SHA-256 checksum) on the terminal, never "
                     "on standard output or standard error. Without a terminal it refuses, unless "
                     "--recovery-phrase-file names a new file to receive the words (created with mode 0600; an "
                     "existing file is refused). The wallet file itself is written as without the option.") +
          roff_paragraph("On the terminal the words are followed by a check of the written copy: Enter once they "
                         "are written down clears the screen and, where the terminal supports it, its scrollback; "
                         "then three words, chosen at random, are asked for by position (not shown as typed), each "
                         "with three tries. A wrong answer shows the words again, cleared away before the next "
                         "question; a word not given right in three tries, or the end of input, ends the command "
                         "with no wallet written. With --recovery-phrase-file there is no check: the file is the "
                         "written copy.") +
          roff_paragraph("restorewallet reads the 24 words from the terminal with echo off, or from the first line of "
                         "the file that --recovery-phrase-file names (refused when group or others may read it), "
                         "in any letter case and with any whitespace between them, and writes the same wallet "
                         "again with next_nonce 1. A word that is not in the list is named by its position, with "
                         "the nearest list words as a hint; a wrong or misplaced word fails the checksum. When the "
                         "chain is ahead of the restored wallet, balance shows the node's next_nonce and send "
                         "--nonce starts there.") +
          roff_paragraph("On the terminal the words may be typed over several lines, each ended by Enter; after "
                         "each line the count so far is shown (12 of 24 words). A line with a word that is not in "
                         "the list is refused at once, with that word's position and the nearest list words, and "
                         "only that line is typed again; when all 24 are in and the checksum does not match, all "
                         "of them are typed again. All 24 on one line work as well.") +
          roff_paragraph("checkphrase reads a phrase in the same ways and says whether it gives this wallet's key, "
                         "comparing the derived public key and address with the wallet's: it needs no passphrase, "
                         "so it checks plain, sealed and watch-only wallets alike, and writes nothing. Status 0 "
                         "and recovery_phrase=matches address=ADDRESS on standard output when it does; status 1 "
                         "and the address the phrase gives on standard error when it does not.") +
          roff_paragraph("Both need the liboqs entry points OQS_randombytes_custom_algorithm and "
                         "OQS_randombytes_switch_algorithm (the provider has them); a library without them still "
                         "serves every other command. The phrase is the private key in words: anyone who has it "
                         "can spend, wherever the wallet file is.")};
}

// The text follows a transaction from the networked machine to the offline one and back:
// preparetx, signtx, submittx, with exportwatchonly before them. One sample stands for both kinds
// of file, which is why the signature line carries its own remark. Its 9254 digits are the 4627
// bytes of an ML-DSA-87 signature, and the 64 of sign_hash are 32 bytes. The scheme's name appears
// in the sample and in the paragraph after it, and must be the same in both. The commands that
// accept or refuse a watch-only file are listed by hand, so a new command has to be placed in one
// list or the other.
ManualSection cold_storage() {
  return {
      "Cold storage",
      roff_paragraph("The full wallet can live on a machine that never touches a network. exportwatchonly writes a "
                     "watch-only copy for the networked machine: the public lines and next_nonce under the marker "
                     "line watch_only=1, no private key. It serves show (which adds watch_only=1), balance, fee, "
                     "getinfo, mine, preparetx and submittx; send, signtx, encryptwallet and decryptwallet refuse it "
                     "as watch-only. A file with the marker and any key line is refused as damaged.") +
          roff_paragraph(
              "preparetx has the node build the transaction and writes a transaction file; signtx, on the "
              "offline machine, checks that the file names its wallet, recomputes sign_hash from the fields, "
              "shows to, amount, fee, nonce and sign_hash on standard error, asks for confirmation on the "
              "terminal (--yes skips it; without a terminal it refuses), only then asks for a sealed wallet's "
              "passphrase, signs, verifies the signature and writes the signed file. It never opens a network "
              "connection. submittx checks the hash and the signature and submits it once; a nonce error means "
              "the transaction must be prepared again, and the same signed file is never accepted twice.") +
          roff_example("format=talvorn-transaction-v1\nnetwork=mainnet\nalgorithm=ml-dsa-87\n"
                       "from=(128 hex digits)\npublic_key=(5184 hex digits)\nto=(the recipient)\namount=1200\n"
                       "fee=10\nnonce=1\nsign_hash_scheme=talvorn-tx-v1\nsign_hash=(64 hex digits)\n"
                       "signature=(9254 hex digits, signed file only)") +
          roff_paragraph("A node that names its sign_hash scheme (sign_hash_scheme=talvorn-tx-v1, as the development "
                         "node does) lets the wallet prove that the hash commits to the fields: send and preparetx "
                         "recompute it from the fields they sent, signtx and submittx from the file's, and a "
                         "mismatch is refused with nothing signed, written or sent. The first proved hash pins the "
                         "scheme in the wallet file; a pinned wallet then refuses a node (or a file) that names no "
                         "scheme it knows, unless --blind-sign is given for that one command. signtx refuses a file "
                         "without a known scheme unless --blind-sign, and then says on the terminal that the hash "
                         "could not be checked. A wallet that never met a scheme-naming node signs the node's "
                         "sign_hash unchecked, as the RPC has always trusted the node.")};
}

// The encoding keeps a value free of spaces and can be undone: a space (0x20) lies just below !
// (0x21) and becomes %20, and % itself becomes %25, so a file name that really contains "%20" is
// written %2520 and stays distinct. The states matter to preparetx as well as to history: with
// nonces 5 and 6 prepared and not yet paid, the next transaction gets 7. The item for the journal
// in files() refers to this section as PAYMENT JOURNAL, so a new title has to be carried over
// there.
ManualSection payment_journal() {
  return {"Payment journal",
          roff_paragraph(
              "Each wallet keeps WALLET.journal beside its file: one line per event of a payment (prepared, signed, "
              "accepted, unsaved for an acceptance whose nonce the wallet file could not store, refused), appended "
              "and synced before the command reports it, created 0600 and held to the wallet file's rules. It holds "
              "public data only (addresses, amounts, fees, nonces, sign_hashes, file names, the node's replies cut "
              "at 200 bytes), every value one word with bytes outside ! to ~ and % written %XX. A line torn by a "
              "crash is skipped. A journal that cannot be written costs one warning on standard error and changes "
              "nothing else.") +
              roff_paragraph("history prints one line per payment, newest first; a node that answers gettransfer "
                             "adds chain=confirmed height=H, chain=pending or chain=unknown. preparetx takes the "
                             "nonce after the payments the journal holds as prepared or signed and not yet paid; "
                             "submittx, refused for its nonce, says whether this very file was paid already "
                             "(already paid, txid ...), another transaction took the nonce, or earlier payments "
                             "must go first.")};
}

// The variables that both programs read come first, then the wallet's own. What is said here of
// defaults is also said in the notes of --rpc-token, --liboqs and --node-user, so a change to one
// of these variables touches both places.
ManualSection environment() {
  // The callee supplies the variable names, so the order of the two texts matters: the token's
  // first, then the library's. Swapped, they would still compile and each would describe the other
  // variable.
  ManualSection section = environment_section("the default of --rpc-token, sent before every request",
                                              "the default of --liboqs, and a candidate of the library search "
                                              "(trimmed)");
  // Appending is enough because roff_item ends its text with a newline, so the .TP of the next
  // item begins a line, where roff takes it for a request.
  section.body += roff_item(roff_bold("TALVORN_NODE_USER"), "the default of --node-user");
  // The path is spelled out here and not taken from DEFAULT_WALLET_PATH, so a new default has to
  // be entered by hand. An empty value counts as unset for this variable, whereas an empty
  // --rpc-token or --node-user is a choice of its own.
  section.body += roff_item(roff_bold("TALVORN_WALLET"),
                            "the default of --wallet when set and not empty (else data/talvorn.wallet under the "
                            "working directory)");
  return section;
}

// The lock and the journal are named after the wallet file: data/talvorn.wallet gives
// data/.talvorn.wallet.lock and data/talvorn.wallet.journal, so bob.wallet goes with
// .bob.wallet.lock and bob.wallet.journal. Only the first item takes its path from the constant;
// the two names derived from it are literals and must follow when it changes. Each path goes
// through roff_italic because roff_item writes its tag as given and escapes only the text. The
// list of commands that take the lock is kept by hand too, and a new command that writes the
// wallet belongs in it.
ManualSection files() {
  return {"Files",
          roff_item(roff_italic(std::string(DEFAULT_WALLET_PATH)), "the wallet file, under the working directory") +
              roff_item(roff_italic("data/.talvorn.wallet.lock"),
                        "beside the wallet file (named after it): the lock that createwallet, restorewallet, send, "
                        "encryptwallet, decryptwallet and submittx hold while they write the wallet (exportwatchonly "
                        "takes the one beside the file it writes); a lock of a process that died is released with it. "
                        "A writer asks for its passphrases before it waits for the lock, says once after a second that "
                        "another command holds it, and gives up after 60 s (status 1, the wallet file unchanged)") +
              roff_item(roff_italic("data/talvorn.wallet.journal"),
                        "beside the wallet file (named after it): the payment journal that history reads; see "
                        "PAYMENT JOURNAL") +
              roff_item(roff_italic(bundled_provider_path("/usr/bin/talvorn-wallet")),
                        "the ML-DSA-87 provider, found relative to the program's directory")};
}

// The callee writes 0, 1 and 2 itself, so the third argument holds the wallet's higher statuses
// and the list stays in ascending order. 141 is 128 + 13, what a shell reports for a process ended
// by SIGPIPE, signal 13. Status 3 is kept apart from 1 because the payment has gone through: a
// script that took it for a failure and sent again could pay twice. The rule that an accepted send
// or submittx keeps its own status is stated under both 1 and 141, so an edit to one needs the
// other.
ManualSection exit_status() {
  return exit_status_section(
      "the command completed; a node reply that begins with \"error:\" is still printed on standard output with "
      "status 0 by getinfo, balance, fee and mine, which print the node's reply as it came (every other command "
      "ends with status 1 on a node error); with --json such a reply, and a node that closes the connection "
      "without replying, end these four with status 1 instead",
      "a failure: \"error: \" and the reason on standard error, nothing on standard output; also a result that "
      "could not be written to standard output (\"error: write standard output: \" and the reason), except for a "
      "send or submittx that the node accepted, which keeps its status and says on standard error that the node "
      "accepted it, and except for a pipe whose reader has gone (status 141); also a submittx whose nonce the node "
      "refuses, with what the payment journal and the node say of it. A payment journal that cannot be written "
      "changes no status",
      roff_item(roff_bold("3"),
                "send and submittx only: the node accepted the transaction, but the wallet file could not be updated; "
                "standard output has the node's reply, standard error the nonce to start the next send (or "
                "preparetx) with") +
          roff_item(roff_bold("141"),
                    "the reader of standard output's pipe went away before the result was written (as in "
                    "talvorn-wallet show | head -c0): the status a death by SIGPIPE gives, without a message; a "
                    "send or submittx that the node accepted keeps its own status instead"));
}

// The first block sets $bob and later ones use it, so they need a shell in which it has run.
// There, cut splits address=ab12 at the = and leaves ab12, mine comes before send so that the new
// wallet has something to spend, and kill %1 ends the node started with &. umask 077 turns the
// usual 0666 into 0600, which matters because --passphrase-file refuses a file that others may
// read. roff_example leaves lines unfilled, so the # remarks keep their columns, and it escapes
// the backslash that continues the preparetx command, so it shows on the page.
ManualSection examples() {
  return {
      "Examples",
      roff_paragraph("Start a development node, create two wallets, mine, send, and look at the result:") +
          roff_example("talvorn-devnode --port 8546 --state devnet.state --quiet &\n"
                       "talvorn-wallet createwallet\n"
                       "talvorn-wallet mine\n"
                       "talvorn-wallet balance\n"
                       "talvorn-wallet --wallet bob.wallet createwallet\n"
                       "bob=$(talvorn-wallet --wallet bob.wallet show | grep -o 'address=[0-9a-f]*' | cut -d= -f2)\n"
                       "talvorn-wallet send \"$bob\" 1200\n"
                       "talvorn-wallet send \"$bob\" 300 --fee 15\n"
                       "talvorn-wallet mine\n"
                       "talvorn-wallet --wallet bob.wallet balance\n"
                       "talvorn-wallet show --pub\n"
                       "kill %1") +
          roff_paragraph("Create a wallet with a recovery phrase written to a new file, and restore it elsewhere:") +
          roff_example("talvorn-wallet --wallet carol.wallet createwallet --recovery-phrase-file carol.words\n"
                       "talvorn-wallet --wallet copy.wallet restorewallet --recovery-phrase-file carol.words") +
          roff_paragraph("Seal a wallet, send from it with a passphrase file, and turn it back into the plain form:") +
          roff_example("talvorn-wallet encryptwallet\n"
                       "talvorn-wallet show\n"
                       "(umask 077; echo 'my passphrase' > pass)\n"
                       "talvorn-wallet --passphrase-file pass send \"$bob\" 100\n"
                       "talvorn-wallet decryptwallet") +
          roff_paragraph("Cold storage: sign on a machine without a network, prepare and submit on one with it:") +
          roff_example(
              "talvorn-wallet exportwatchonly /media/usb/watch.wallet                 # offline\n"
              "talvorn-wallet --wallet /media/usb/watch.wallet preparetx \"$bob\" 1200 \\\n"
              "    --out /media/usb/tx                                               # online\n"
              "talvorn-wallet signtx /media/usb/tx            # offline, asks y/N; writes /media/usb/tx.signed\n"
              "talvorn-wallet --wallet /media/usb/watch.wallet submittx /media/usb/tx.signed   # online")};
}

}  // namespace

// A key is the option's name for a global option and the bare command name for a command, exactly
// as the option table spells them. man_page looks a note up by its key and passes over one that
// matches no entry, so renaming a command or option means renaming its key here, or the note is
// gone from the page without an error. The order of the notes is free, since the page follows the
// table. Keys must be unique: of two entries with the same key the map keeps one.
Manual wallet_manual() {
  // The default port and the number of send attempts are put in with std::to_string and so follow
  // their constants; limits such as the 16 s for a reply are plain text. Sections print in the
  // order of the list, behind OPTIONS and COMMANDS, and the last argument becomes the See also
  // section after them. The notes name sections in capitals, for instance COLD STORAGE, because
  // man_page prints titles that way, and such a reference has to be changed along with the title
  // it names.
  return program_manual(
      "wallet for the TALVORN main network, with ML-DSA-87 keys", description(),
      {
          {"--wallet", "A relative path is relative to the working directory."},
          {"--rpc-host",
           "The node's host: 127.0.0.1 (the default), ::1 or localhost. The wallet "
           "talks to no other host and refuses one before it opens the wallet file."},
          {"--rpc-port", "The node's TEXT RPC port, 0 to 65535 (default " + std::to_string(DEFAULT_RPC_PORT) + ")."},
          {"--rpc-token",
           "Default: $TALVORN_RPC_TOKEN. An empty value sends no token, even when "
           "the variable is set."},
          {"--liboqs",
           "The liboqs library for createwallet, send, signtx and submittx. Default: $TALVORN_LIBOQS; "
           "see KEYS AND LIBOQS."},
          {"--passphrase-file",
           "The passphrase of a sealed wallet: the first line of this file, without its line end. "
           "A file that group or others may read or write is refused, and so is anything but a regular file or a "
           "pipe the shell hands over (<(pass show talvorn) works; a named FIFO does not). Default: ask on the "
           "terminal; see SEALED WALLETS."},
          {"--node-user",
           "Before each connection the wallet looks up who owns the sockets listening on the RPC port (on Linux, "
           "in /proc/net/tcp and /proc/net/tcp6) and refuses, sending nothing, a port that another user holds: "
           "while the node is down, any local process could take the port, the token and the requests. Name the "
           "account of a node that runs under a service account here. Where the owner cannot be found, the wallet "
           "goes on. Default: $TALVORN_NODE_USER; an empty value names none."},
          {"--token-file",
           "The RPC token: the first line of this file, without its line end; refused like a passphrase file, and "
           "when that line is empty or blank. Not together with --rpc-token or $TALVORN_RPC_TOKEN (a usage error; "
           "--rpc-token= sets the variable aside)."},
          {"--json",
           "Every command prints its result as one JSON object on one line: the fields of its text output, "
           "integers as numbers and flags such as priv_printed and sealed as booleans; a node's reply as "
           "{\"reply\": {its key=value words}, \"raw\": the line}, its values numbers or booleans only where the "
           "text is exactly one. Errors stay on standard error, with nothing on standard output. getinfo, balance, "
           "fee and mine end with status 1 when the node replies with an error or not at all. The README lists "
           "each command's object."},
          {"createwallet",
           "Generates a key pair with liboqs and writes the wallet file, creating its "
           "directory; an existing wallet file is kept unless --force is given; --encrypt seals the "
           "private key with a new passphrase; --recovery-phrase derives the key pair from a new seed, shows it "
           "once as 24 words and checks the written copy (see RECOVERY PHRASE). "
           "Prints the public view, then wallet_file= and the path."},
          {"restorewallet",
           "Recreates a wallet from its 24-word recovery phrase, typed on the terminal or read from "
           "--recovery-phrase-file, with the same refusal of an existing wallet file and the same --encrypt as "
           "createwallet (see RECOVERY PHRASE). Prints the public view, then wallet_file= and the path."},
          {"checkphrase",
           "Reads a 24-word recovery phrase as restorewallet does and checks it against the wallet without "
           "writing anything or asking for a passphrase (see RECOVERY PHRASE). Prints recovery_phrase=matches "
           "and the address, status 0; a phrase of another wallet is status 1."},
          {"encryptwallet",
           "Seals a plain wallet's private key with a new passphrase, or gives a sealed wallet a new "
           "passphrase (the current one first; --new-passphrase-file names a file with the new one). "
           "Prints the public view, then wallet_file= and the path."},
          {"decryptwallet",
           "Asks for the passphrase and writes the wallet back in the plain form. "
           "Prints the public view, then wallet_file= and the path."},
          {"show", "Reads the wallet file only; needs neither the node nor liboqs."},
          {"getinfo", "Prints the node's reply as it is; needs no wallet file."},
          {"balance", "Prints the node's reply for the wallet's address."},
          {"fee", "Prints the node's fee_info reply; needs no wallet file."},
          {"send",
           "Checks the amount and the recipient before it reads the wallet file or contacts "
           "the node, asks fee_info once when no --fee is given, and starts at the wallet's "
           "next_nonce. On a nonce error from the node it tries the next nonce, at most " +
               std::to_string(SEND_ATTEMPTS) +
               " attempts in all. After the node accepts, the wallet stores the next nonce and "
               "prints the node's reply."},
          {"mine",
           "Asks the node to mine one block that pays the wallet's address, and prints the "
           "node's reply. It waits up to a day for the reply to begin; once it has, the rest must come within "
           "16 s, as for every other command."},
          {"exportwatchonly",
           "Writes the watch-only copy to PATH (0600, crash-safe, under its own lock); needs no passphrase. An "
           "existing file is kept unless --force is given, and a file that holds a private key is never replaced. "
           "Prints the public view, then watch_only_file= and the path; see COLD STORAGE."},
          {"preparetx",
           "The checks, fee and nonce attempts of send, with tx_build only; writes the transaction file named by "
           "--out (never over an existing file without --force) and changes nothing else. Prints to=, amount=, "
           "fee=, nonce= and sign_hash=, then tx_file= and the path. Without --nonce, it starts after the "
           "payments prepared and not yet paid in the payment journal."},
          {"signtx",
           "Signs a transaction file with the full wallet (the passphrase as for send) without any network, after "
           "confirmation on the terminal or --yes, and writes the signed file (default: FILE.signed). Prints what it "
           "signed, then signed_file= and the path."},
          {"submittx",
           "Checks the signed file against the wallet, verifies its signature with liboqs, submits it with "
           "sendtx_signed_hash and prints the node's reply; stores the next nonce when it is ahead of the "
           "wallet's. A nonce error ends with status 1 and says, from the payment journal and gettransfer, "
           "whether this file was paid already or must be prepared again."},
          {"history",
           "Prints one line per payment of the payment journal, newest first, with its state; with a node that "
           "answers gettransfer, the chain's view of each paid one. Prints nothing when there is none."},
      },
      {keys_and_liboqs(), wallet_file(), sealed_wallets(), recovery_phrase(), cold_storage(), payment_journal(),
       environment(), files(), exit_status(), examples()},
      "talvorn-devnode");
}

}  // namespace talvorn::docs
