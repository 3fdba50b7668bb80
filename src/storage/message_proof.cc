/*
 * Writes a signed message as a text block, reads such a block back, and builds the bytes that the
 * signature covers. The reader takes the lines in the one order the writer gives them and stops
 * with an error at the first that differs. Text and file names pass the same checks here that tell
 * a caller whether they can be signed. No cryptography happens here: key and signature are handled
 * as hex of a known length.
 */
#include "storage/message_proof.h"

#include <cstdint>

#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/terminal_text.h"
#include "storage/checksummed_address.h"

namespace talvorn {
namespace {

// Hex lines as PEM wraps base64: short enough for any mail.
constexpr std::size_t HEX_LINE = 64;
constexpr std::size_t MAX_NETWORK = 32;

// Being noreturn, it lets each check below stand as a plain statement, with the code after it
// relying on what was checked. Callers pass fixed wording, field names and expected values, not
// the block's content.
[[noreturn]] void invalid(const std::string& reason) { throw WalletError("invalid message proof: " + reason); }

// The allowed characters leave out the line end, so a name cannot add a line of its own to the
// signed bytes, where it stands as "network=N".
bool is_network_name(std::string_view network) {
  if (network.empty() || network.size() > MAX_NETWORK) return false;
  return network.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// Empty text passes; callers check the length themselves.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Hex whose length is a multiple of 64 ends in a full line, with no empty line after it; 130
// digits give lines of 64, 64 and 2.
void append_wrapped(std::string& out, std::string_view key, std::string_view hex) {
  out.append(key).append(":\n");
  for (std::size_t at = 0; at < hex.size(); at += HEX_LINE) out.append(hex.substr(at, HEX_LINE)).append("\n");
}

// The block line by line; each step names what it expected when the line
// is not that. Nothing of the line itself goes into a message.
class ProofReader {
 public:
  explicit ProofReader(std::string_view block) : _rest(block) {}

  bool at_end() const { return _rest.empty(); }

  // The next line without its LF; the last may come without one.
  std::string_view line(std::string_view what) {
    if (_rest.empty()) invalid("it ends before " + std::string(what));
    const std::size_t end = _rest.find('\n');
    std::string_view line = _rest.substr(0, end);
    if (line.ends_with('\r')) invalid("its lines end in CR LF; a proof's lines end in LF alone");
    // Without an LF, end is npos and end + 1 would wrap to 0, leaving the line unconsumed; the
    // rest is dropped instead.
    _rest.remove_prefix(end == std::string_view::npos ? _rest.size() : end + 1);
    return line;
  }

  // The value of "KEY: VALUE".
  std::string_view value(std::string_view key) {
    const std::string prefix = std::string(key) + ": ";
    const std::string_view got = line("its " + std::string(key) + " line");
    if (!got.starts_with(prefix)) invalid("expected its " + std::string(key) + " line");
    return got.substr(prefix.size());
  }

  void exact(std::string_view expected, std::string_view what) {
    if (line(what) != expected) invalid("expected " + std::string(what));
  }

  // Exactly count bytes and the LF after them.
  std::string_view bytes(std::size_t count) {
    // The size is compared first, so that index count exists. The text is taken by length because
    // it may hold line ends itself: for "hi\nyo" count is 5 and the closing LF is at index 5.
    if (_rest.size() < count + 1 || _rest[count] != '\n') invalid("its text is not as long as its text line says");
    std::string_view taken = _rest.substr(0, count);
    _rest.remove_prefix(count + 1);
    return taken;
  }

  // "KEY:" and its wrapped hex, every line full but the last.
  std::string wrapped_hex(std::string_view key, std::size_t digits) {
    exact(std::string(key) + ":", "its " + std::string(key) + " line");
    std::string hex;
    while (hex.size() < digits) {
      const std::string_view part = line("the end of its " + std::string(key));
      // A short line is accepted only when it completes the count. With 9254 digits wanted, 144
      // full lines give 9216, so a last line of 38 passes and one of 37 does not.
      if (part.empty() || part.size() > HEX_LINE || !is_lower_hex(part) ||
          (part.size() < HEX_LINE && hex.size() + part.size() != digits)) {
        invalid("its " + std::string(key) + " is not " + std::to_string(digits) +
                " lower-case hex digits in lines of " + std::to_string(HEX_LINE));
      }
      hex.append(part);
    }
    // Only a full last line can overshoot, as 9216 + 64 = 9280 would for 9254.
    if (hex.size() != digits) invalid("its " + std::string(key) + " is longer than " + std::to_string(digits));
    return hex;
  }

  void skip_empty_lines() {
    while (_rest.starts_with('\n')) _rest.remove_prefix(1);
  }

 private:
  // A view into the caller's block, as are the lines and values handed out: what must outlive the
  // block is copied into a string.
  std::string_view _rest;
};

std::string read_address(ProofReader& reader) {
  std::string address(reader.value("address"));
  if (!is_address_hex(address)) invalid("its address is not 128 lower-case hex digits");
  // The checksummed form is computed anew from the hex and compared; it is not kept in the proof.
  if (reader.value("checksummed") != checksummed_address(address)) {
    invalid("its checksummed address is not the checksummed form of its address");
  }
  return address;
}

// "text: LEN" and the text, or the file's two lines.
void read_message(ProofReader& reader, MessageProof& proof) {
  std::string_view line = reader.line("its message");
  if (line.starts_with("text: ")) {
    const std::optional<std::int64_t> length = parse_int64(line.substr(6));
    // The sign is tested before the cast, which would make a negative length huge. Comparing with
    // to_string leaves each length one spelling: "007" differs from "7" and is refused.
    if (!length || *length < 0 || static_cast<std::size_t>(*length) > MAX_MESSAGE_TEXT_BYTES ||
        std::to_string(*length) != line.substr(6)) {
      invalid("its text line does not give the text's length in bytes");
    }
    proof.text = std::string(reader.bytes(static_cast<std::size_t>(*length)));
    if (const auto problem = message_text_problem(*proof.text)) invalid("its text " + *problem);
    return;
  }
  if (!line.starts_with("file_name: ")) invalid("expected its text or file_name line");
  // The name comes from the line already read; the call to value then takes the next line for the
  // digest.
  SignedFile file{.name = std::string(line.substr(11)), .sha3_256 = std::string(reader.value("file_sha3_256"))};
  if (const auto problem = file_name_problem(file.name)) invalid("its file name " + *problem);
  if (file.sha3_256.size() != 64 || !is_lower_hex(file.sha3_256)) {
    invalid("its file_sha3_256 is not 64 lower-case hex digits");
  }
  proof.file = std::move(file);
}

}  // namespace

// The result is the end of a sentence, which the caller opens with a subject such as "its text ".
std::optional<std::string> message_text_problem(std::string_view text) {
  if (text.size() > MAX_MESSAGE_TEXT_BYTES) {
    return "is longer than " + std::to_string(MAX_MESSAGE_TEXT_BYTES) + " bytes (sign a longer one as a file)";
  }
  if (terminal_safe(text) != text) {
    return "holds a control character, a TAB, a backslash or bytes that are not UTF-8, which a terminal would not "
           "show as they are";
  }
  return std::nullopt;
}

std::optional<std::string> file_name_problem(std::string_view name) {
  if (name.empty() || name.size() > MAX_FILE_NAME_BYTES) {
    return "must have 1 to " + std::to_string(MAX_FILE_NAME_BYTES) + " bytes";
  }
  // Tested here because message_text_problem lets LF through, and in the block the name has to fit
  // on one line.
  if (name.find('\n') != std::string_view::npos) return "holds a line end";
  return message_text_problem(name);
}

// A proof without text must have file set, as it is dereferenced unchecked. The length goes before
// the free-form part, which comes last with no LF added: the text "hi" ends the bytes as
// "text=2\nhi". Key and signature are not part of them.
std::string message_to_sign(const MessageProof& proof) {
  std::string bytes = "network=" + proof.network + "\naddress=" + proof.address + "\n";
  if (proof.text) return bytes + "text=" + std::to_string(proof.text->size()) + "\n" + *proof.text;
  return bytes + "file_sha3_256=" + proof.file->sha3_256 + "\nfile_name=" + std::to_string(proof.file->name.size()) +
         "\n" + proof.file->name;
}

// Checks nothing: the fields must already keep the rules of parse_message_proof, or the block will
// not read back. That includes the signature, which may not be empty there.
std::string format_message_proof(const MessageProof& proof) {
  std::string out = std::string(PROOF_BEGIN) + "\n";
  out += "network: " + proof.network + "\n";
  out += "address: " + proof.address + "\n";
  out += "checksummed: " + checksummed_address(proof.address) + "\n";
  out += "context: " + std::string(MESSAGE_CONTEXT) + "\n";
  if (proof.text) {
    // The LF after the text is not counted in the length; the reader's bytes() expects it there.
    out += "text: " + std::to_string(proof.text->size()) + "\n" + *proof.text + "\n";
  } else {
    out += "file_name: " + proof.file->name + "\nfile_sha3_256: " + proof.file->sha3_256 + "\n";
  }
  append_wrapped(out, "public_key", proof.public_key);
  append_wrapped(out, "signature", proof.signature);
  return out + std::string(PROOF_END) + "\n";
}

MessageProof parse_message_proof(std::string_view block) {
  ProofReader reader(block);
  reader.skip_empty_lines();
  reader.exact(PROOF_BEGIN, "its first line " + std::string(PROOF_BEGIN));
  MessageProof proof;
  proof.network = std::string(reader.value("network"));
  if (!is_network_name(proof.network)) invalid("its network is not a network's name");
  proof.address = read_address(reader);
  // Compared but not stored: the context is the same for every proof, and message_to_sign does not
  // include it.
  if (reader.value("context") != MESSAGE_CONTEXT) {
    invalid("it names another context than " + std::string(MESSAGE_CONTEXT) + ", the only one messages are signed in");
  }
  read_message(reader, proof);
  proof.public_key = reader.wrapped_hex("public_key", 2 * ML_DSA_87_PK_BYTES);
  proof.signature = reader.wrapped_hex("signature", 2 * ML_DSA_87_SIG_BYTES);
  // The end line may lack its LF, and empty lines may follow it; anything else after it is
  // refused.
  reader.exact(PROOF_END, "its last line " + std::string(PROOF_END));
  reader.skip_empty_lines();
  if (!reader.at_end()) invalid("something follows its last line");
  return proof;
}

}  // namespace talvorn
