// The checksummed address through the real binary and an independent
// decoder: show prints it, send and preparetx take it and hand the node the
// hex, a mistyped one is refused before anything is read or sent, signtx
// shows it beside the hex; and @scure/base reads the wallet's form back to
// the same bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/address.h"
#include "common/hex.h"
#include "common/system_random.h"
#include "common/text.h"
#include "storage/checksummed_address.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/interop.h"
#include "support/pattern_wallet_cli.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

const ChecksummedVector& payee() { return checksummed_vectors().front(); }

// The pattern wallet at data/talvorn.wallet in a directory of its own.
class ChecksummedCli : public test_support::PatternWalletCli {
 protected:
  std::string tx_build_line(const std::string& to, std::int64_t fee) const {
    return "tx_build " + std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + to + " 1200 " +
           std::to_string(fee) + " 1\n";
  }
};

TEST_F(ChecksummedCli, ShowPrintsTheFormAloneAndLeavesTheViewAsItWas) {
  const RunResult shown = run({"show", "--checksummed"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, checksummed_vectors().back().checksummed + "\n");
  EXPECT_EQ(shown.err, "");
  const RunResult view = run({"show"});
  EXPECT_EQ(view.out, "network=mainnet algorithm=ml-dsa-87 address=" + std::string(PATTERN_ADDRESS) +
                          " next_nonce=1 pub_bytes=2592 priv_printed=0\n");
  const RunResult both = run({"show", "--checksummed", "--pub"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_THAT(both.err, ::testing::HasSubstr("error: argument --checksummed: not allowed with --pub\n"));
  EXPECT_EQ(_node.connections(), 0u);
}

// Upper case too: a QR code or a form may have made it so.
TEST_F(ChecksummedCli, SendHandsTheNodeTheHex) {
  for (const std::string& to : {payee().checksummed, ascii_upper(payee().checksummed)}) {
    SCOPED_TRACE(to);
    _node.reply("error: no funds\n");
    const RunResult r = run({"send", to, "1200", "--fee", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: error: no funds\n");
    EXPECT_EQ(_node.received(_node.connections() - 1), tx_build_line(payee().hex, 5));
  }
}

// preparetx writes the hex into the transaction file, and signtx, offline,
// shows the recipient in both forms before it signs.
TEST_F(ChecksummedCli, PreparetxWritesTheHexAndSigntxShowsBothForms) {
  _node.reply("ok sign_hash=5eed\n");
  const RunResult prepared = run({"preparetx", payee().checksummed, "1200", "--fee", "7", "--out", "tx"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const std::string view = "to=" + payee().hex + " amount=1200 fee=7 nonce=1 sign_hash=5eed";
  EXPECT_EQ(prepared.out, view + "\ntx_file=tx\n");
  EXPECT_EQ(_node.received_all(), std::vector<std::string>{tx_build_line(payee().hex, 7)});
  EXPECT_EQ(wallet_field(read_file(_dir / "tx"), "to"), payee().hex);

  // What happens after the confirmation depends on the library; the line
  // before it does not.
  // The node named no sign_hash scheme, so only a blind signature is made,
  // and the warning comes first.
  const RunResult signed_run = run({"--liboqs", fake_oqs_library(), "signtx", "tx", "--yes", "--blind-sign"});
  const std::vector<std::string> shown = lines_of(signed_run.err);
  ASSERT_GE(shown.size(), 2u) << signed_run.err;
  EXPECT_THAT(shown[0], ::testing::StartsWith("warning: --blind-sign: this sign_hash could NOT be checked"));
  EXPECT_EQ(shown[1], "about to sign: " + view + " to_checksummed=" + payee().checksummed);
}

TEST_F(ChecksummedCli, AMistypedAddressIsRefusedBeforeAnythingIsReadOrSent) {
  std::string typo = payee().checksummed;
  typo[70] = typo[70] == 'q' ? 'p' : 'q';
  const std::string short_form = payee().checksummed.substr(0, 112);
  const std::string mistyped =
      "error: recipient address " + typo + ": checksum does not match (a character is mistyped near position 71)\n";
  struct Case {
    std::vector<std::string> argv;
    std::string err;
  };
  const Case cases[] = {
      {{"send", typo, "1200"}, mistyped},
      {{"send", typo, "1200", "--fee", "5"}, mistyped},
      {{"preparetx", typo, "1200", "--out", "tx"}, mistyped},
      {{"send", short_form, "1200"},
       "error: recipient address " + short_form + ": is 112 characters long, where a checksummed address has 113\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    // Neither the token file nor the wallet file exists: reading either
    // would be the error instead.
    std::vector<std::string> argv = {"--wallet", "missing.wallet", "--token-file", "missing.token"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(_dir / "tx"));
  EXPECT_EQ(_node.connections(), 0u);
}

// Text that is not the checksummed form goes to the node as it was given,
// for the node to judge, as before.
TEST_F(ChecksummedCli, OtherTextGoesOnUnchanged) {
  for (const std::string& to :
       {std::string("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"), std::string("tvn"), std::string(128, 'A')}) {
    SCOPED_TRACE(to);
    _node.reply("error: invalid recipient address\n");
    const RunResult r = run({"send", to, "1200", "--fee", "5"});
    EXPECT_EQ(r.err, "error: error: invalid recipient address\n");
    EXPECT_EQ(_node.received(_node.connections() - 1), tx_build_line(to, 5));
  }
}

TEST(ChecksummedInterop, ScureBaseReadsTheWalletsFormAsTheSameBytes) {
  std::vector<ChecksummedVector> cases = checksummed_vectors();
  // And a new address: the commitment to a random public key.
  const SecretBytes key = system_random_bytes(2592);
  const std::string fresh = derive_address(hex_encode({key.data(), key.size()}));
  cases.push_back({fresh, checksummed_address(fresh)});
  for (const ChecksummedVector& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string ours = checksummed_address(c.hex);
    EXPECT_EQ(ours, c.checksummed);
    const std::optional<JsBech32m> theirs = scure_bech32m_decode(ours);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(theirs->prefix, "tvn");
    EXPECT_EQ(theirs->hex, c.hex);
    EXPECT_EQ(scure_bech32m_encode("tvn", c.hex), ours);
  }
  // And it refuses what the wallet refuses.
  std::string typo = checksummed_address(fresh);
  typo[50] = typo[50] == 'q' ? 'p' : 'q';
  EXPECT_FALSE(scure_bech32m_decode(typo).has_value());
}

}  // namespace
}  // namespace talvorn::test_support
