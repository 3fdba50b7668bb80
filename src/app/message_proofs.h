#pragma once
// Signed messages: a proof that the holder of this wallet's key controls its
// address (signmessage), and the check of anyone's proof (verifymessage).
// The key signs under the FIPS 204 context MESSAGE_CONTEXT, never the empty
// one that transactions are signed in, so no proof can be passed off as a
// transaction's signature nor a transaction's signature as a proof.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_client.h"
#include "common/secret.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/message_proof.h"
#include "storage/wallet_record.h"
#include "storage/wallet_store.h"

namespace talvorn {

// Where signing a message and signing a transaction meet the key: the
// signature of message_bytes (message_to_sign's) under MESSAGE_CONTEXT with
// an opened key (lower-case hex), refused when it holds the key and checked
// with public_key before anything carries it. Whoever opens the key (the
// passphrase now, an agent later) hands it here.
std::string sign_message_bytes(const LiboqsMlDsa87& oqs, const SecretString& lower_key, std::string_view public_key,
                               std::string_view message_bytes);

// A proof that holds: its content, and the address book's name for its
// address when the book has one.
struct VerifiedProof {
  MessageProof proof;
  std::optional<std::string> label;
};

class MessageProofs {
 public:
  using OqsFn = std::function<LiboqsMlDsa87&()>;
  // The private key of a record that holds one (as KeyCustody opens it).
  using OpenKeyFn = std::function<std::shared_ptr<const SecretString>(const WalletRecord&)>;
  // The agent that holds a sealed record's key, when one runs.
  using AgentFn = std::function<std::optional<AgentClient>(const WalletRecord&)>;

  // store must outlive the room; oqs is asked for liboqs on first need. A
  // sealed wallet's message is signed by its agent when agent finds one,
  // else with the key open_key opens.
  MessageProofs(const WalletStore& store, OqsFn oqs, OpenKeyFn open_key, AgentFn agent = nullptr)
      : _store(store), _oqs(std::move(oqs)), _open_key(std::move(open_key)), _agent(std::move(agent)) {}

  // A proof of text, or of the file at path (by its base name and SHA3-256).
  // Refused, before liboqs is searched for or a passphrase asked: a text or
  // name that message_text_problem refuses, a watch-only wallet; then, before
  // the passphrase, a liboqs without the context's entry points. Writes
  // nothing and sends nothing.
  MessageProof sign_text(std::string text);
  MessageProof sign_file(const std::string& path);

  // Reads the proof at path ("-": standard input) and checks it: its form,
  // that its public key commits to its address, and its signature under
  // MESSAGE_CONTEXT over message_to_sign. With file_path, also that the
  // proof is of a file with that file's SHA3-256. WalletError saying why for
  // every proof that does not hold; nothing of the proof's own text is in
  // the message.
  VerifiedProof verify(const std::string& path, const std::optional<std::string>& file_path);

 private:
  MessageProof _sign(MessageProof proof);

  const WalletStore& _store;
  OqsFn _oqs;
  OpenKeyFn _open_key;
  AgentFn _agent;
};

}  // namespace talvorn
