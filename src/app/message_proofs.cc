/*
 * Makes and checks message proofs against one wallet store. Both signing calls build a proof that
 * holds only its content, then share _sign, which fills in the wallet's network, address and
 * public key before signing, because the signed bytes are computed from the proof itself. Checking
 * parses the proof, ties its key to its address, compares the file when one is given, and tests
 * the signature last. Failures leave as exceptions, so a proof that is returned has passed a
 * signature check.
 */
#include "app/message_proofs.h"

#include <errno.h>
#include <unistd.h>

#include <filesystem>

#include "app/address_book.h"
#include "common/address.h"
#include "common/errors.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/file_digest.h"

namespace talvorn {
namespace {

// "-" is standard input, so that a proof can be piped or pasted.
std::string read_proof(const std::string& path) {
  const Fd opened = path == "-" ? Fd() : open_without_waiting(path);
  if (path != "-" && !opened.valid()) throw_os_error(errno, "open " + path);
  // Only a number borrowed from opened, which must stay in scope until the read is done.
  const int fd = path == "-" ? STDIN_FILENO : opened.get();
  const std::string what = path == "-" ? "standard input" : path;
  // Asks for one byte more than allowed, so that a proof of exactly MAX_PROOF_BYTES passes while a
  // longer one is refused instead of being cut short and parsed.
  const SecretString text = read_at_most(fd, MAX_PROOF_BYTES + 1, what);
  if (text.str().size() > MAX_PROOF_BYTES) {
    throw WalletError("invalid message proof: " + what + " holds more than " + std::to_string(MAX_PROOF_BYTES) +
                      " bytes");
  }
  return std::string(text.str());
}

// Compares content only: a renamed copy of the signed file still matches.
void check_file_matches(const MessageProof& proof, const std::string& file_path) {
  if (!proof.file) throw WalletError("the proof is of a text, not of a file: --file has nothing to check");
  const std::string digest = file_sha3_256(file_path);
  if (digest != proof.file->sha3_256) {
    throw WalletError("file " + file_path + " is not the file the proof signs: its SHA3-256 is " + digest +
                      ", the proof's " + proof.file->sha3_256);
  }
}

// A name for an address, or none: a book that cannot be read names nobody,
// and the proof holds or fails on its own.
std::optional<std::string> label_of(const WalletStore& store, const std::string& address) {
  try {
    return AddressBook(store).name_of(address);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string sign_message_bytes(const LiboqsMlDsa87& oqs, const SecretString& lower_key, std::string_view public_key,
                               std::string_view message_bytes) {
  std::string signature = oqs.sign_in_context(lower_key.str(), message_bytes, MESSAGE_CONTEXT);
  // Ignores case because hex digits spell the same key in either case.
  if (contains_ignoring_case(signature, lower_key.str())) {
    throw WalletError("refusing to continue: signature unexpectedly contains the private key");
  }
  // Also catches a private key that does not pair with the record's public key.
  if (!oqs.verify_in_context(public_key, message_bytes, signature, MESSAGE_CONTEXT)) {
    throw WalletError("the new signature does not verify with the wallet's public key: no proof was made");
  }
  return signature;
}

MessageProof MessageProofs::sign_text(std::string text) {
  if (const auto problem = message_text_problem(text)) throw WalletError("the message " + *problem);
  MessageProof proof;
  proof.text = std::move(text);
  return _sign(std::move(proof));
}

MessageProof MessageProofs::sign_file(const std::string& path) {
  // Only the last path component is signed: docs/a.txt gives a.txt. It is checked before the file
  // is hashed, so a refused name costs no read.
  const std::string name = std::filesystem::path(path).filename().string();
  if (const auto problem = file_name_problem(name)) throw WalletError("the name of file " + path + " " + *problem);
  MessageProof proof;
  proof.file = SignedFile{.name = name, .sha3_256 = file_sha3_256(path)};
  return _sign(std::move(proof));
}

MessageProof MessageProofs::_sign(MessageProof proof) {
  const WalletRecord wallet = _store.load();
  if (wallet.watch_only) {
    throw WalletError("wallet is watch-only and holds no private key: " + _store.path +
                      " (the full wallet signs messages)");
  }
  const LiboqsMlDsa87& oqs = _oqs();
  // Both are required up front, since each signature made here is also verified here.
  oqs.require_context(false);
  oqs.require_context(true);
  // These fields must be final before the proof goes to the agent or to message_to_sign; a later
  // change would leave the signature covering other content.
  proof.network = wallet.network;
  proof.address = wallet.address;
  proof.public_key = ascii_lower(wallet.public_key);
  // An empty _agent and an agent that is not found both give nullopt, and signing falls through to
  // _open_key.
  if (std::optional<AgentClient> agent = _agent ? _agent(wallet) : std::nullopt) {
    // The agent signs under the message context too; checked here as well,
    // since its answer is another process's word.
    proof.signature = agent->sign_message({.wallet = agent->wallet(), .proof = proof});
    if (!oqs.verify_in_context(proof.public_key, message_to_sign(proof), proof.signature, MESSAGE_CONTEXT)) {
      throw WalletError("the agent's signature does not verify with the wallet's public key: no proof was made");
    }
    return proof;
  }
  const std::shared_ptr<const SecretString> key = _open_key(wallet);
  proof.signature = sign_message_bytes(oqs, *key, proof.public_key, message_to_sign(proof));
  return proof;
}

VerifiedProof MessageProofs::verify(const std::string& path, const std::optional<std::string>& file_path) {
  MessageProof proof = parse_message_proof(read_proof(path));
  // The signature is checked with the key the proof carries, so it says nothing about the address
  // until that key is shown to derive it.
  if (derive_address(proof.public_key) != proof.address) {
    throw WalletError("the proof's public key does not belong to its address: the key commits to address " +
                      derive_address(proof.public_key));
  }
  if (file_path) check_file_matches(proof, *file_path);
  if (!_oqs().verify_in_context(proof.public_key, message_to_sign(proof), proof.signature, MESSAGE_CONTEXT)) {
    throw WalletError(
        "the proof's signature does not verify: its message, network or address was changed after "
        "signing, or it was not signed as a message with this address's key");
  }
  // Looked up before the return, which moves proof away.
  std::optional<std::string> label = label_of(_store, proof.address);
  return {std::move(proof), std::move(label)};
}

}  // namespace talvorn
