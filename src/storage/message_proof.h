#pragma once
// A signed message as it travels: an armoured text block that names the
// network, the address (hex and checksummed), the context, the message (a
// text, or a file's name and SHA3-256), the public key and the signature.
// docs/MESSAGES.md gives the block and the signed bytes exactly. What is
// signed is never a transaction's sign_hash: the bytes begin "network=", and
// they are signed under the FIPS 204 context MESSAGE_CONTEXT, which no
// transaction signature has.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

inline constexpr std::string_view MESSAGE_CONTEXT = "talvorn-message-v1";
inline constexpr std::string_view PROOF_BEGIN = "-----BEGIN TALVORN SIGNED MESSAGE-----";
inline constexpr std::string_view PROOF_END = "-----END TALVORN SIGNED MESSAGE-----";
// A text is short (a statement, a challenge); a document is signed as a file.
inline constexpr std::size_t MAX_MESSAGE_TEXT_BYTES = 65536;
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// The longest text, its key and signature and the lines around them.
inline constexpr std::size_t MAX_PROOF_BYTES = MAX_MESSAGE_TEXT_BYTES + 32768;

// A file signed by its name and digest.
struct SignedFile {
  std::string name;      // its base name, one line
  std::string sha3_256;  // 64 lower-case hex digits
};

struct MessageProof {
  std::string network;
  std::string address;     // 128 lower-case hex digits
  std::string public_key;  // lower-case hex
  // Exactly one of the two.
  std::optional<std::string> text;
  std::optional<SignedFile> file;
  std::string signature;  // lower-case hex; empty until signed
};

// The bytes signed, which bind the network, the address and the message:
// "network=N\naddress=A\n", then "text=LEN\n" and the text, or
// "file_sha3_256=H\nfile_name=LEN\n" and the name (LEN in decimal bytes).
std::string message_to_sign(const MessageProof& proof);

// The armoured block, ending in LF.
std::string format_message_proof(const MessageProof& proof);

// Reads a block that format_message_proof wrote, with nothing but empty
// lines around it. Throws WalletError "invalid message proof: REASON" for
// anything else; REASON quotes none of the proof's own text. Checks the
// form alone: whether the key belongs to the address and the signature
// holds is the verifier's.
MessageProof parse_message_proof(std::string_view block);

// Why text cannot be signed as a message, or nothing: it must be UTF-8 that
// a terminal shows as it is (terminal_safe leaves it unchanged: no control
// character but LF, no backslash, no TAB) of at most MAX_MESSAGE_TEXT_BYTES,
// so that a proof reads the same on a screen as in its file.
std::optional<std::string> message_text_problem(std::string_view text);
// As message_text_problem, for a file's name: one line of 1 to
// MAX_FILE_NAME_BYTES bytes.
std::optional<std::string> file_name_problem(std::string_view name);

}  // namespace talvorn
