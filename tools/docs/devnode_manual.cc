/*
 * Assembles the manual page of talvorn-devnode. Small helpers each return one part, either roff
 * text or a titled section, and devnode_manual passes them to program_manual together with notes
 * on single options. The helpers share no state and take no input. The prose restates behaviour
 * that the node's own code decides, so a change to requests, the state file or the options has to
 * be carried over here by hand.
 */
#include "docs/manual_parts.h"
#include "docs/manuals.h"
#include "docs/roff.h"
#include "signer/library_search.h"

namespace talvorn::docs {
namespace {

std::string description() {
  // Adjacent literals are joined with nothing between them, so the blank at the end of each piece
  // is what keeps two words apart when a sentence is rewrapped.
  return roff_paragraph(
             "talvorn-devnode is a local stand-in for the TALVORN chain node, for development and tests. It "
             "answers every request talvorn-wallet makes, keeps a small chain (accounts, blocks, a mempool) in "
             "memory or in a state file, mines a block whenever it is asked to, and checks ML-DSA-87 signatures "
             "through liboqs, found as the wallet finds it (see talvorn-wallet(1), KEYS AND LIBOQS). It pays "
             "block rewards to whoever asks and listens on loopback only: it is a development tool.") +
         roff_paragraph(
             "Standard output carries one line: the port the node listens on, written as soon as it listens, so "
             "that a script can start it with --port 0 and read the port. Standard error carries one line per "
             "request, naming the command only, never the rest of the line.") +
         roff_paragraph(
             "Options follow the same rules as the wallet's: a long option may be shortened to any prefix that "
             "fits one option only, and takes its value as the next argument or after \"=\".");
}

ManualSection requests() {
  // The field order shown for tx_build is the one parse_transfer_request reads by position, and
  // sendtx_signed_hash adds the signature after those six. A reordering in one place has to be
  // made in the other.
  return {"Requests",
          roff_paragraph("One TCP connection per request: one line in, one line out, each ended by LF.") +
              roff_example("getinfo\ngetbalance ADDRESS\nfee_info\nmine ADDRESS\n"
                           "tx_build FROM PUBKEY TO AMOUNT FEE NONCE\n"
                           "sendtx_signed_hash FROM PUBKEY TO AMOUNT FEE NONCE SIGNATURE\n"
                           "gettransfer TXID") +
              roff_paragraph("tx_build also takes a nonce ahead of the sender's next one, so that a wallet can "
                             "prepare several transfers before it sends the first; sendtx_signed_hash takes only the "
                             "next. gettransfer answers \"confirmed height=H\", \"pending\" or \"unknown\".") +
              roff_paragraph("Every refusal is one line that begins with \"error:\"; only a refusal because of "
                             "the nonce contains the word \"nonce\".")};
}

ManualSection environment() {
  // The section's frame comes from environment_section; only the two phrases that are particular
  // to the node are given here.
  return environment_section("the default of --token", "a candidate of the liboqs search when --liboqs is not given");
}

ManualSection files() {
  // STATE stands for the file name the user chose: with --state dev/chain.state the lock is
  // dev/.chain.state.lock. The provider's path is computed by bundled_provider_path for a program
  // in /usr/bin instead of being spelled out, so the page follows that function if the layout
  // changes.
  return {"Files",
          roff_item(roff_italic("STATE"),
                    "the state file of --state: the chain's blocks and mempool as text with a SHA3-256 checksum, "
                    "mode 0600, replaced (never rewritten in place) after every change") +
              roff_item(roff_italic(".STATE.lock"),
                        "beside the state file (named after it): held for the node's whole life, so that no second "
                        "node uses the same state file") +
              roff_item(roff_italic(bundled_provider_path("/usr/bin/talvorn-devnode")),
                        "the ML-DSA-87 provider installed with the wallet, found relative to the program's "
                        "directory")};
}

ManualSection exit_status() {
  // The first phrase describes a stop by signal, the second a failed start. A state file that
  // load_state_file refuses as corrupt or inconsistent belongs to the second.
  return exit_status_section("stopped by SIGINT or SIGTERM, after finishing the replies under way",
                             "the node could not start (port taken, state file damaged or unwritable): \"error: \" "
                             "and the reason on standard error");
}

ManualSection examples() {
  // The second example pairs --port 0 with --state, so the port has to be read from standard
  // output. The third uses a fractional block time, within the three decimals that the option's
  // note allows.
  return {"Examples", roff_example("talvorn-devnode\n"
                                   "talvorn-devnode --port 0 --state dev/chain.state --quiet\n"
                                   "talvorn-devnode --port 8547 --block-time 2.5 --reward 1000")};
}

}  // namespace

Manual devnode_manual() {
  // Each note is keyed by the option's long name and adds what a user could not guess, such as
  // limits and refusals. The one for --state mirrors load_state_file: a missing file yields an
  // empty ledger, while a damaged one throws before anything is written.
  return program_manual(
      "local development node for talvorn-wallet", description(),
      {
          {"--host", "localhost is taken as 127.0.0.1, never looked up; any other host is refused."},
          {"--token",
           "Every request must begin with the token and one blank, or it is answered "
           "\"error: unauthorized\". Blanks around the token are ignored, blanks inside "
           "refused."},
          {"--state",
           "A missing file is a new chain; the file's directory is created. A damaged or "
           "inconsistent file stops the start and is left as it is."},
          {"--block-time", "Seconds, with up to three decimals; other requests are served meanwhile."},
          {"--idle-timeout", "Seconds, with up to three decimals."},
      },
      {requests(), environment(), files(), exit_status(), examples()}, "talvorn-wallet");
}

}  // namespace talvorn::docs
