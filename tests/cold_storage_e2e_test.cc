// Cold storage through the real binaries: an offline directory holds the
// full wallet, an online one only its watch-only copy, and the two share no
// key file. The online side prepares and submits against the development
// node; the offline side signs with the RPC port pointing at nothing, under
// a filter that kills it at its first socket().

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "storage/checksummed_address.h"
#include "support/built_programs.h"
#include "support/devnode_client.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/pty_process.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// Where the offline side's node would be: nothing listens on port 1.
const std::string NO_NODE_PORT = "1";
const std::string RECIPIENT = std::string(128, 'b');
// Its checksummed form, from @scure/base (tests/interop/bech32m.mjs encode tvn).
const std::string RECIPIENT_CHECKSUMMED =
    "tvn1hwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwamhwcqwha4e";
constexpr int KILLED_BY_SIGSYS = 128 + SIGSYS;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string field(const std::string& text, const std::string& key) {
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

class ColdStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
    _node.emplace(DEVNODE_BIN, std::vector<std::string>{"--quiet", "--min-fee", "10"}, env());
    require(offline({"createwallet"}), "createwallet");
    require(offline({"exportwatchonly", watch_path()}), "exportwatchonly");
    _address = field(read_file(watch_path()), "address");
    require(online({"mine"}), "mine");
    _full = read_file(full_path());
  }

  static EnvChanges env() {
    return {{"TALVORN_LIBOQS", std::string(OQS_PROVIDER)}, {"TALVORN_RPC_TOKEN", std::nullopt}};
  }
  static void require(const ProcessResult& r, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
  }

  std::string full_path() const { return _offline / "w"; }
  std::string watch_path() const { return _online / "watch"; }

  std::vector<std::string> offline_args(const std::vector<std::string>& args, const std::string& wallet = "") const {
    std::vector<std::string> full = {TALVORN_WALLET_BIN, "--wallet", wallet.empty() ? full_path() : wallet,
                                     "--rpc-port", NO_NODE_PORT};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
  // The wallet binary, or launcher then the wallet binary, in the offline
  // directory with the full wallet.
  ProcessResult offline(const std::vector<std::string>& args, const std::string& launcher = "") const {
    std::vector<std::string> argv = offline_args(args);
    if (!launcher.empty()) argv.insert(argv.begin(), launcher);
    return run_process({argv.front(), {argv.begin() + 1, argv.end()}, env(), _offline.path(), ""});
  }
  ProcessResult online(const std::vector<std::string>& args, const std::string& wallet = "") const {
    std::vector<std::string> full = {"--wallet", wallet.empty() ? watch_path() : wallet, "--rpc-port",
                                     std::to_string(_node->port())};
    full.insert(full.end(), args.begin(), args.end());
    return run_process({TALVORN_WALLET_BIN, full, env(), _online.path(), ""});
  }
  // signtx FILE --yes offline, or submittx FILE online, as a run that may
  // hang: a run still going after the bound is killed and counts as hung
  // (nullopt).
  std::optional<ProcessResult> sign_or_submit(bool offline_side, const std::string& file,
                                              const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args =
        offline_side ? offline_args({"signtx", file, "--yes"})
                     : std::vector<std::string>{
                           TALVORN_WALLET_BIN, "--wallet", watch_path(), "--rpc-port", std::to_string(_node->port()),
                           "submittx",         file};
    args.insert(args.end(), more.begin(), more.end());
    const ProcessSetup setup{
        args.front(), {args.begin() + 1, args.end()}, env(), offline_side ? _offline.path() : _online.path(), ""};
    try {
      return run_process(setup, HUNG_AFTER);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  // Far beyond any run's length, even under the sanitizers on a busy machine.
  static constexpr std::chrono::milliseconds HUNG_AFTER{20000};

  std::int64_t node_next_nonce() const {
    const std::string reply = rpc_call(_node->port(), "getbalance " + _address);
    return std::stoll(reply.substr(reply.rfind("next_nonce=") + 11));
  }
  std::string recipient_balance() const {
    const std::string reply = rpc_call(_node->port(), "getbalance " + RECIPIENT);
    static const std::regex balance(" balance=([0-9]+) pending=([0-9]+)");
    std::smatch m;
    return std::regex_search(reply, m, balance) ? m[1].str() + "+" + m[2].str() : reply;
  }

  // The request prepared online and carried to the offline directory.
  std::string prepare(const std::string& name = "tx") {
    const ProcessResult r = online({"preparetx", RECIPIENT, "1200", "--out", name});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(_online / name);
    write_file(_offline / name, text);
    return text;
  }
  // The request signed offline (with --yes) and carried back online.
  std::string sign(const std::string& name = "tx") {
    const ProcessResult r = offline({"signtx", name, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(_offline / (name + ".signed"));
    write_file(_online / (name + ".signed"), text);
    return text;
  }

  TempDir _offline;
  TempDir _online;
  std::optional<DevnodeProcess> _node;
  std::string _address;
  std::string _full;  // the full wallet file as created
};

TEST_F(ColdStorage, PrepareSignSubmitWithoutAKeyOnTheNetworkedSide) {
  const std::string watch = read_file(watch_path());
  EXPECT_EQ(field(watch, "watch_only"), "1");
  EXPECT_EQ(field(watch, "public_key"), field(_full, "public_key"));
  EXPECT_FALSE(contains(watch, "private_key"));
  EXPECT_EQ(file_mode(watch_path()), 0600u);
  const ProcessResult shown = online({"show"});
  EXPECT_TRUE(contains(shown.out, "address=" + _address + " next_nonce=1 pub_bytes=2592 priv_printed=0 watch_only=1"))
      << shown.out;

  const ProcessResult prepared = online({"preparetx", RECIPIENT, "1200", "--out", "tx"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const std::string request = read_file(_online / "tx");
  EXPECT_EQ(prepared.out, "to=" + RECIPIENT + " amount=1200 fee=10 nonce=1 sign_hash=" + field(request, "sign_hash") +
                              "\ntx_file=tx\n");
  EXPECT_EQ(lines_of(request).front(), "format=talvorn-transaction-v1");
  EXPECT_EQ(field(request, "from"), _address);
  EXPECT_EQ(file_mode(_online / "tx"), 0600u);
  EXPECT_EQ(read_file(watch_path()), watch + "sign_hash_scheme=talvorn-tx-v1\n")
      << "preparetx changed more than the proved scheme";
  write_file(_offline / "tx", request);

  const ProcessResult signed_run = offline({"signtx", "tx", "--yes"});
  ASSERT_EQ(signed_run.status, 0) << signed_run.err;
  EXPECT_EQ(signed_run.err, "about to sign: to=" + RECIPIENT + " amount=1200 fee=10 nonce=1 sign_hash=" +
                                field(request, "sign_hash") + " to_checksummed=" + RECIPIENT_CHECKSUMMED + "\n");
  EXPECT_TRUE(contains(signed_run.out, "\nsigned_file=tx.signed\n")) << signed_run.out;
  const std::string signed_tx = read_file(_offline / "tx.signed");
  EXPECT_EQ(signed_tx.substr(0, request.size()), request);
  EXPECT_EQ(field(signed_tx, "signature").size(), 9254u);
  EXPECT_EQ(file_mode(_offline / "tx.signed"), 0600u);
  EXPECT_EQ(read_file(full_path()), _full) << "signtx changed the wallet file";
  const std::string key = field(_full, "private_key");
  ASSERT_EQ(key.size(), 9792u);
  // Past its first 32 bytes, which ML-DSA repeats in the public key.
  const std::string secret_part = key.substr(4096, 64);
  for (const std::string& text : {signed_tx, signed_run.out, signed_run.err}) {
    EXPECT_FALSE(contains(text, secret_part)) << "the private key left the wallet";
  }
  write_file(_online / "tx.signed", signed_tx);

  const ProcessResult submitted = online({"submittx", "tx.signed"});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_TRUE(submitted.out.rfind("accepted txid=" + field(request, "sign_hash") + " nonce=1 ", 0) == 0)
      << submitted.out;
  EXPECT_EQ(field(read_file(watch_path()), "next_nonce"), "2");
  EXPECT_EQ(node_next_nonce(), 2);

  // The same signed file again: the node refuses the replay, nothing is paid
  // twice, and the wallet's journal says that this very file was paid.
  const ProcessResult again = online({"submittx", "tx.signed"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(contains(again.err, "error: the node refused nonce 1 (error: ")) << again.err;
  EXPECT_TRUE(contains(again.err, "already paid, txid " + field(request, "sign_hash"))) << again.err;
  EXPECT_EQ(node_next_nonce(), 2);
  ASSERT_EQ(online({"mine"}).status, 0);
  EXPECT_EQ(recipient_balance(), "1200+0");
  EXPECT_EQ(field(read_file(watch_path()), "next_nonce"), "2");

  // Nothing in the online directory ever held the key.
  for (const std::string& name : list_dir(_online.path())) {
    EXPECT_FALSE(contains(read_file(_online / name), secret_part)) << name;
  }
}

TEST_F(ColdStorage, AnIndependentVerifierAcceptsTheSignedFile) {
  prepare();
  const std::string signed_tx = sign();
  const std::string public_key = field(signed_tx, "public_key");
  const std::string sign_hash = field(signed_tx, "sign_hash");
  std::string signature = field(signed_tx, "signature");
  EXPECT_TRUE(noble_verifies(public_key, signature, sign_hash));
  EXPECT_FALSE(noble_verifies(public_key, signature, sign_hash + "0"));
}

// Every case ends with status 1, the reason on standard error, nothing on
// standard output, and no transfer reaching the node.
TEST_F(ColdStorage, RefusesWhatItMustNotSignOrSubmit) {
  const std::string request = prepare();
  const std::string signed_tx = sign();
  const std::string key = field(_full, "private_key");
  const ProcessResult other =
      run_process({TALVORN_WALLET_BIN, {"--wallet", _offline / "other", "createwallet"}, env(), _offline.path(), ""});
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string other_text = read_file(_offline / "other");
  const std::string for_other = replace(replace(request, field(request, "public_key"), field(other_text, "public_key")),
                                        _address, field(other_text, "address"));
  const std::string signature = field(signed_tx, "signature");
  const std::string flipped = signature.substr(0, 100) + (signature[100] == '0' ? "1" : "0") + signature.substr(101);
  const std::string watch = read_file(watch_path());
  const std::string MISMATCH = "its sign_hash does not match its fields";

  struct Case {
    const char* name;
    bool offline;  // signtx with the full wallet, else submittx with the watch-only one
    std::string file;
    std::string error;
    std::vector<std::string> args = {};  // instead of the sign or submit command
    bool damage_watch_only = false;      // a key line added to the watch-only file
  } cases[] = {
      {"another wallet's transaction", true, for_other, "is not for this wallet: its from differs from the wallet's"},
      {"signed already", true, signed_tx, "is signed already"},
      // The fields no longer give the hash that was signed: refused before
      // anything reaches the node.
      {"amount edited after signing", false, replace(signed_tx, "amount=1200", "amount=1300"), MISMATCH},
      {"to edited after signing", false, replace(signed_tx, "to=b", "to=c"), MISMATCH},
      {"fee edited after signing", false, replace(signed_tx, "fee=10", "fee=11"), MISMATCH},
      {"nonce edited after signing", false, replace(signed_tx, "nonce=1", "nonce=2"), MISMATCH},
      {"sign_hash edited after signing", false, replace(signed_tx, "sign_hash=", "sign_hash=0"), MISMATCH},
      {"sign_hash_scheme unknown", false,
       replace(signed_tx, "sign_hash_scheme=talvorn-tx-v1", "sign_hash_scheme=talvorn-tx-v9"),
       "sign_hash_scheme talvorn-tx-v9, which this wallet does not know"},
      {"signature edited", false, replace(signed_tx, signature, flipped),
       "its signature does not verify for its public_key and sign_hash; nothing was sent"},
      {"not signed", false, request, "is not signed (sign it with signtx on the offline machine)"},
      {"truncated", false, signed_tx.substr(0, signed_tx.size() - 100), "the file is truncated"},
      {"oversized", false, signed_tx + std::string(70000, '#') + "\n", "the file is larger than 65536 bytes"},
      {"a private key line", true, request + "private_key=" + key + "\n",
       "line 12 holds key material (a private_key line): a transaction file carries public data only"},
      {"the private key as a value", true, replace(request, "to=" + RECIPIENT, "to=" + key),
       "line 6 holds key material (a private key): a transaction file carries public data only"},
      {"watch-only wallet used to send",
       false,
       "",
       "holds no private key: " + watch_path() +
           " (it prepares with preparetx and submits with submittx what the full wallet signs offline with signtx)",
       {"send", RECIPIENT, "5"}},
      {"watch-only wallet used to sign",
       false,
       request,
       "wallet is watch-only and holds no private key",
       {"signtx", "case", "--yes"}},
      // Refused before a new passphrase is asked for (there is no terminal
      // here: asking first would fail for that reason instead).
      {"watch-only wallet sealed", false, "", "wallet is watch-only and holds no private key", {"encryptwallet"}},
      {"watch-only wallet unsealed", false, "", "wallet is watch-only and holds no private key", {"decryptwallet"}},
      {"watch-only wallet with a key line", false, "", "wallet file is damaged", {"show"}, true},
  };
  const std::vector<std::string> offline_files = list_dir(_offline.path());
  const std::vector<std::string> online_files = list_dir(_online.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir& side = c.offline ? _offline : _online;
    if (!c.file.empty()) write_file(side / "case", c.file);
    ::unlink((side / "case.signed").c_str());
    if (c.damage_watch_only) write_file(watch_path(), watch + "private_key=" + key + "\n");
    const std::vector<std::string> args = !c.args.empty()
                                              ? c.args
                                              : (c.offline ? std::vector<std::string>{"signtx", "case", "--yes"}
                                                           : std::vector<std::string>{"submittx", "case"});
    const ProcessResult r = c.offline ? offline(args) : online(args);
    if (c.damage_watch_only) write_file(watch_path(), watch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.rfind("error: ", 0) == 0 && contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(contains(r.err, key.substr(4096, 64))) << "the key is in the message";
    std::vector<std::string> files = list_dir(side.path());
    files.erase(std::remove(files.begin(), files.end(), "case"), files.end());
    EXPECT_EQ(files, c.offline ? offline_files : online_files) << "a file was written";
    EXPECT_EQ(node_next_nonce(), 1) << "a transfer reached the node";
  }
  EXPECT_EQ(read_file(full_path()), _full);
  EXPECT_EQ(read_file(watch_path()), watch);
}

// The theft of the issue that made the signer check its hash: the networked
// machine leaves honest fields in a prepared file and swaps in the hash of a
// transfer of the whole balance to the attacker. The signer refuses it, at
// the prompt and with --yes, before it asks for anything.
TEST_F(ColdStorage, ASwappedHashIsNeverSigned) {
  const std::string request = prepare();
  const std::string attacker(128, 'a');
  const std::string stolen = rpc_call(
      _node->port(), "tx_build " + _address + " " + field(request, "public_key") + " " + attacker + " 49990 10 1");
  ASSERT_EQ(stolen.rfind("sign_hash=", 0), 0u) << stolen;
  const std::string stolen_hash = stolen.substr(10, 64);
  write_file(_offline / "tx", replace(request, field(request, "sign_hash"), stolen_hash));

  const ProcessResult yes = offline({"signtx", "tx", "--yes"});
  EXPECT_EQ(yes.status, 1);
  EXPECT_TRUE(contains(yes.err, "error: transaction file tx: its sign_hash does not match the fields it shows ("))
      << yes.err;
  EXPECT_FALSE(contains(yes.err, "about to sign")) << yes.err;
  const ProcessResult blind = offline({"signtx", "tx", "--yes", "--blind-sign"});
  EXPECT_EQ(blind.status, 1) << "a hash the scheme contradicts was signed blind";

  const std::vector<std::string> argv = offline_args({"signtx", "tx"});
  PtyProcess child(argv.front(), {argv.begin() + 1, argv.end()}, _offline.path(), env());
  const ProcessResult end = child.wait();
  EXPECT_EQ(end.status, 1);
  EXPECT_FALSE(contains(end.out, "Sign this transaction?")) << end.out;
  for (const std::string& name : list_dir(_offline.path())) EXPECT_FALSE(contains(name, ".signed")) << name;
  EXPECT_EQ(read_file(full_path()), _full);
}

const std::string TO_REFUSED =
    "case: line 6: to is not an address in 128 lower-case hex digits, the form preparetx writes";

// preparetx writes no file that signtx would refuse: a recipient in another
// form than an address in lower-case hex or its checksummed form is refused
// before the node is asked.
TEST_F(ColdStorage, PreparetxWritesOnlyTheRecipientFormSigntxReads) {
  for (const std::string& to : {std::string(128, 'B'), std::string(127, 'b'), std::string("BOB")}) {
    SCOPED_TRACE(to);
    const ProcessResult r = online({"preparetx", to, "1200", "--out", "tx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: preparetx needs the recipient as an address: 128 lower-case hex digits, or its checksummed form "
              "(tvn1...)\n");
    EXPECT_NE(::access((_online / "tx").c_str(), F_OK), 0) << "a file was written";
  }
  const ProcessResult checksummed = online({"preparetx", checksummed_address(RECIPIENT), "1200", "--out", "tx"});
  EXPECT_EQ(checksummed.status, 0) << checksummed.err;
  EXPECT_EQ(field(read_file(_online / "tx"), "to"), RECIPIENT);
}

// Any field edited after preparetx, and the sign_hash itself: refused before
// a passphrase is asked for (a sealed wallet with no terminal and no
// passphrase file would fail for that reason instead), nothing written.
TEST_F(ColdStorage, AnEditedFileIsRefusedBeforeThePassphrase) {
  const std::string request = prepare();
  write_file(_offline / "pass", "cold passphrase\n");
  ASSERT_EQ(offline({"--passphrase-file", _offline / "pass", "encryptwallet"}).status, 0);
  const std::string sealed = read_file(full_path());
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    std::string error;
  } cases[] = {
      {"to", "to=" + RECIPIENT, "to=" + std::string(128, 'c'), "does not match the fields it shows"},
      {"amount", "amount=1200", "amount=120", "does not match the fields it shows"},
      {"fee", "fee=10", "fee=100", "does not match the fields it shows"},
      {"nonce", "nonce=1", "nonce=2", "does not match the fields it shows"},
      {"sign_hash", "sign_hash=" + field(request, "sign_hash"), "sign_hash=" + std::string(64, '0'),
       "does not match the fields it shows"},
      {"sign_hash_scheme removed", "sign_hash_scheme=talvorn-tx-v1\n", "",
       "names no sign_hash scheme this wallet knows"},
      {"sign_hash_scheme unknown", "sign_hash_scheme=talvorn-tx-v1", "sign_hash_scheme=talvorn-tx-v9",
       "names sign_hash_scheme talvorn-tx-v9, which this wallet does not know, so its sign_hash cannot be checked "
       "against the fields shown; nothing was signed (pass --blind-sign to sign it anyway)"},
      {"network", "network=mainnet", "network=testnet", "its network differs from the wallet's"},
      {"from", "from=" + _address, "from=" + std::string(128, 'd'), "from is not the address of public_key"},
      // The same recipient in another form: the hash still matches, but only
      // the form preparetx writes is shown and checked.
      {"to checksummed", "to=" + RECIPIENT, "to=" + checksummed_address(RECIPIENT), TO_REFUSED},
      {"to in upper case", "to=" + RECIPIENT, "to=" + std::string(128, 'B'), TO_REFUSED},
  };
  const std::string setsid = find_program("setsid");
  ASSERT_FALSE(setsid.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(contains(request, c.from));
    write_file(_offline / "case", replace(request, c.from, c.to));
    std::vector<std::string> argv = offline_args({"signtx", "case", "--yes"});
    argv.insert(argv.begin(), "--wait");
    const ProcessResult r = run_process({setsid, argv, env(), _offline.path(), ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(contains(r.err, "terminal")) << "asked for the passphrase first: " << r.err;
    for (const std::string& name : list_dir(_offline.path())) EXPECT_FALSE(contains(name, ".signed")) << name;
  }
  EXPECT_EQ(read_file(full_path()), sealed);
}

// The impostor of the issue: something else answers on the port the wallet
// uses and hands back the hash of a transfer to itself. A wallet that has
// seen the node prove its hashes refuses a reply that proves nothing; any
// wallet refuses a reply whose named scheme gives another hash.
TEST_F(ColdStorage, AnImpostorOnThePortGetsNothingSigned) {
  const std::string bob_path = _online / "bob";
  ASSERT_EQ(online({"createwallet"}, bob_path).status, 0);
  ASSERT_EQ(online({"mine"}, bob_path).status, 0);
  const std::string fresh_path = _online / "fresh";
  ASSERT_EQ(online({"createwallet"}, fresh_path).status, 0);

  // A proved send against the real node pins the scheme.
  ASSERT_EQ(online({"send", RECIPIENT, "5"}, bob_path).status, 0);
  ASSERT_EQ(field(read_file(bob_path), "sign_hash_scheme"), "talvorn-tx-v1");

  struct Case {
    const char* name;
    std::string wallet;
    bool names_scheme;
    std::string error;
  } cases[] = {
      {"pinned wallet, no scheme named", bob_path, false, "the node no longer proves what it asks to sign"},
      {"pinned wallet, scheme named", bob_path, true, "the node's sign_hash does not match the transaction"},
      {"new wallet, scheme named", fresh_path, true, "the node's sign_hash does not match the transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stolen = std::string(64, '7');
    ScriptedNode impostor;
    impostor.reply("recommended_min_fee=10\n")
        .reply("sign_hash=" + stolen + (c.names_scheme ? " sign_hash_scheme=talvorn-tx-v1" : "") + "\n")
        .reply("accepted txid=" + stolen + "\n");
    const std::string before = read_file(c.wallet);
    const ProcessResult r =
        run_process({TALVORN_WALLET_BIN,
                     {"--wallet", c.wallet, "--rpc-port", std::to_string(impostor.port()), "send", RECIPIENT, "7"},
                     env(),
                     _online.path(),
                     ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_EQ(impostor.connections(), 2u) << "the wallet sent a signature";
    for (const std::string& line : impostor.received_all()) EXPECT_FALSE(contains(line, "sendtx_signed_hash"));
    EXPECT_EQ(read_file(c.wallet), before);
  }
}

// noble's SHA3-256 over docs/TRANSACTION.md's definition gives the hash
// that the node built and the wallet checked, for a real transfer.
TEST_F(ColdStorage, AnIndependentImplementationComputesTheSameSignHash) {
  const std::string request = prepare();
  const std::string hash =
      noble_sign_hash({field(request, "network"), field(request, "from"), field(request, "public_key"),
                       field(request, "to"), field(request, "amount"), field(request, "fee"), field(request, "nonce")});
  EXPECT_EQ(hash, field(request, "sign_hash"));
  EXPECT_EQ(field(request, "sign_hash_scheme"), "talvorn-tx-v1");

  // The documented vectors 1 and 2, whose key has byte i = (i * 7 + 3) mod 256.
  std::string key;
  for (int i = 0; i < 2592; ++i) {
    const int b = (i * 7 + 3) % 256;
    key += "0123456789abcdef"[b >> 4];
    key += "0123456789abcdef"[b & 0xf];
  }
  const std::string from = noble_sign_hash({"address", key});
  EXPECT_EQ(noble_sign_hash({"mainnet", from, key, std::string(128, 'b'), "1234", "10", "7"}),
            "7148c057339b8e3235475fd6ffa489b57c1a9bab696306af13a37085394990a5");
  EXPECT_EQ(noble_sign_hash({"testnet", from, key, std::string(128, 'b'), "1234", "10", "7"}),
            "494601aa8b8277454e7b4f52805339cf6a4af6f91e80aa2eb47892e2208262c7");
}

TEST_F(ColdStorage, SigningOpensNoSocket) {
  prepare();
  // The filter bites: a command that talks to the node dies at its socket().
  const ProcessResult control = offline({"balance"}, TALVORN_NO_SOCKET);
  ASSERT_EQ(control.status, KILLED_BY_SIGSYS) << control.err;

  const ProcessResult r = offline({"signtx", "tx", "--yes"}, TALVORN_NO_SOCKET);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field(read_file(_offline / "tx.signed"), "signature").size(), 9254u);

  // Without any network at all, where the test may make a namespace.
  const std::string unshare = find_program("unshare");
  if (::geteuid() == 0 && !unshare.empty()) {
    std::vector<std::string> argv = offline_args({"signtx", "tx", "--yes", "--out", "ns.signed"});
    argv.insert(argv.begin(), "-n");
    const ProcessResult isolated = run_process({unshare, argv, env(), _offline.path(), ""});
    EXPECT_EQ(isolated.status, 0) << isolated.err;
    EXPECT_EQ(field(read_file(_offline / "ns.signed"), "signature").size(), 9254u);
  }
}

TEST_F(ColdStorage, SealedWalletSignsWithItsPassphraseOnly) {
  prepare();
  write_file(_offline / "pass", "cold passphrase\n");
  write_file(_offline / "wrong", "not the passphrase\n");
  ASSERT_EQ(offline({"--passphrase-file", _offline / "pass", "encryptwallet"}).status, 0);
  const std::string sealed = read_file(full_path());

  const ProcessResult wrong = offline({"--passphrase-file", _offline / "wrong", "signtx", "tx", "--yes"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(contains(wrong.err, "error: wrong passphrase or damaged wallet file")) << wrong.err;
  for (const std::string& name : list_dir(_offline.path())) EXPECT_FALSE(contains(name, ".signed")) << name;

  const ProcessResult r = offline({"--passphrase-file", _offline / "pass", "signtx", "tx", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(full_path()), sealed);
  write_file(_online / "tx.signed", read_file(_offline / "tx.signed"));
  const ProcessResult submitted = online({"submittx", "tx.signed"});
  EXPECT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_EQ(node_next_nonce(), 2);
}

TEST_F(ColdStorage, AsksOnTheTerminalUnlessToldYes) {
  prepare();
  const std::vector<std::string> argv = offline_args({"signtx", "tx"});
  for (const std::string answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    PtyProcess child(argv.front(), {argv.begin() + 1, argv.end()}, _offline.path(), env());
    const std::string shown = child.expect("Sign this transaction? [y/N] ");
    EXPECT_TRUE(contains(shown, "about to sign: to=" + RECIPIENT + " amount=1200 fee=10 nonce=1 ")) << shown;
    child.type(answer + "\n");
    const ProcessResult end = child.wait();
    if (answer == "n") {
      EXPECT_EQ(end.status, 1);
      EXPECT_TRUE(contains(end.out, "error: signing declined: nothing was signed")) << end.out;
      EXPECT_FALSE(contains(end.out, "signed_file="));
    } else {
      EXPECT_EQ(end.status, 0) << end.out;
      EXPECT_TRUE(contains(end.out, "signed_file=tx.signed")) << end.out;
    }
    const std::vector<std::string> files = list_dir(_offline.path());
    EXPECT_EQ(std::count(files.begin(), files.end(), "tx.signed"), answer == "y" ? 1 : 0);
  }

  // No terminal (a new session has none) and no --yes: refused.
  ::unlink((_offline / "tx.signed").c_str());
  const std::string setsid = find_program("setsid");
  ASSERT_FALSE(setsid.empty());
  std::vector<std::string> detached = argv;
  detached.insert(detached.begin(), "--wait");
  const ProcessResult no_tty = run_process({setsid, detached, env(), _offline.path(), ""});
  EXPECT_EQ(no_tty.status, 1);
  EXPECT_TRUE(contains(no_tty.err,
                       "error: refusing to sign without confirmation: there is no terminal to ask on (pass --yes to "
                       "sign without asking)"))
      << no_tty.err;
  for (const std::string& name : list_dir(_offline.path())) EXPECT_NE(name, "tx.signed");
}

// What the networked machine, or anyone who may write the directory, can
// put where signtx and submittx read: key material (which a message would
// put on the screen of the machine it must never reach), a FIFO that nobody
// writes, a directory. Each is refused at once, repeating nothing of the
// file, writing nothing and sending nothing.
TEST_F(ColdStorage, HostileTransactionFilesAreRefusedWithoutRepeatingThem) {
  const std::string request = prepare();
  const std::string signed_tx = sign();
  const std::string key = field(_full, "private_key");
  ASSERT_EQ(key.size(), 9792u);
  const std::string key_material = " holds key material (a private key): a transaction file carries public data only";
  enum class Kind { FILE, FIFO, DIRECTORY, NOTHING };
  struct Case {
    const char* name;
    Kind kind;
    std::string from, to;  // the edit of the request or signed file (FILE)
    std::string error;
  } cases[] = {
      {"the key as the amount", Kind::FILE, "amount=1200", "amount=" + key, "case: line 7" + key_material},
      {"the key as a key name", Kind::FILE, "fee=10", key + "=10", "case: line 8" + key_material},
      {"the key in the format line", Kind::FILE, "format=talvorn-transaction-v1", "format=" + key,
       "case: line 1" + key_material},
      {"a FIFO", Kind::FIFO, "", "", "transaction file case is not a regular file"},
      {"a directory", Kind::DIRECTORY, "", "", "transaction file case is not a regular file"},
      {"nothing", Kind::NOTHING, "", "", "transaction file not found: case"},
  };
  const std::vector<std::string> offline_files = list_dir(_offline.path());
  const std::vector<std::string> online_files = list_dir(_online.path());
  for (const Case& c : cases) {
    for (const bool offline_side : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (offline_side ? " to signtx" : " to submittx"));
      const TempDir& side = offline_side ? _offline : _online;
      const std::string path = side / "case";
      if (c.kind == Kind::FILE) write_file(path, replace(offline_side ? request : signed_tx, c.from, c.to));
      if (c.kind == Kind::FIFO) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      }
      if (c.kind == Kind::DIRECTORY) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      }
      const std::optional<ProcessResult> r = sign_or_submit(offline_side, "case");
      if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
      ASSERT_TRUE(r) << "hung";
      EXPECT_EQ(r->status, 1);
      EXPECT_EQ(r->out, "");
      EXPECT_EQ(r->err.rfind("error: ", 0), 0u) << r->err;
      EXPECT_TRUE(contains(r->err, c.error)) << r->err;
      for (const std::string& shown : {r->out, r->err}) {
        EXPECT_FALSE(contains(shown, key.substr(4096, 64)) || contains(shown, key.substr(key.size() - 64)))
            << "the key is on the screen";
      }
      EXPECT_EQ(list_dir(side.path()), offline_side ? offline_files : online_files) << "a file was written";
    }
  }
  EXPECT_EQ(node_next_nonce(), 1) << "a transfer reached the node";
  EXPECT_EQ(read_file(full_path()), _full);
}

// Renames, over and over until destroyed, a link to a regular file and then
// one to a FIFO over target: what a reader that checks the path and then
// opens it finds may change in between. A short pause between renames
// leaves the programs under test most of the machine.
class FifoSwapper {
 public:
  FifoSwapper(const std::string& regular, const std::string& fifo, const std::string& target)
      : _thread([=](std::stop_token stop) {
          const std::string staged = target + ".staged";
          while (!stop.stop_requested()) {
            for (const std::string* source : {&regular, &fifo}) {
              ::unlink(staged.c_str());
              if (::link(source->c_str(), staged.c_str()) == 0) ::rename(staged.c_str(), target.c_str());
              std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
          }
        }) {}

 private:
  std::jthread _thread;
};

// A FIFO swapped in while signtx and submittx read the path: whichever they
// open, each run ends (the file read, or the FIFO refused as not a regular
// file) and none waits on the FIFO for a writer; a hung submittx would also
// hold the wallet's writer lock. The regular file is one that each refuses
// just after reading it (signed already; not signed), so that the rounds
// are spent on the open rather than on signatures.
TEST_F(ColdStorage, AFifoSwappedInNeverHoldsTheReader) {
  constexpr int ROUNDS = 100;  // for each program
  const std::string request = prepare();
  const std::string signed_tx = sign();
  for (const bool offline_side : {true, false}) {
    SCOPED_TRACE(offline_side ? "signtx" : "submittx");
    const TempDir& side = offline_side ? _offline : _online;
    write_file(side / "regular", offline_side ? signed_tx : request);
    ASSERT_EQ(::mkfifo((side / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::link((side / "regular").c_str(), (side / "swapped").c_str()), 0);
    const std::string read_message = offline_side ? "error: transaction file swapped is signed already\n"
                                                  : "error: transaction file swapped is not signed (sign it with "
                                                    "signtx on the offline machine)\n";
    int read = 0;
    int refused = 0;
    FifoSwapper swapper(side / "regular", side / "fifo", side / "swapped");
    for (int round = 0; round < ROUNDS; ++round) {
      const std::optional<ProcessResult> r = sign_or_submit(offline_side, "swapped");
      ASSERT_TRUE(r) << "round " << round << " hung";
      EXPECT_EQ(r->status, 1);
      if (r->err == read_message) {
        ++read;
      } else {
        EXPECT_EQ(r->err, "error: transaction file swapped is not a regular file\n") << "round " << round;
        ++refused;
      }
    }
    // Both sides of the swap were met, or the race was not run.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
  }
  EXPECT_EQ(node_next_nonce(), 1);
}

}  // namespace
}  // namespace talvorn::test_support
