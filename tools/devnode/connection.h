#pragma once
// A client connection's I/O, one step at a time on a non-blocking socket:
// the request line read as its bytes arrive, the reply written as the socket
// takes it, and what a refused client still sends read and dropped. Nothing
// here waits; the caller polls and keeps the deadlines.

#include <cstddef>
#include <string>

namespace talvorn::devnode {

enum class ReadStatus {
  PENDING,   // no whole line yet
  LINE,      // line holds the request, without its LF and any CR before it
  OVERSIZE,  // more than MAX_RPC_LINE bytes came before any LF
  EMPTY,     // the client closed without sending anything
  FAILED,    // the connection broke
};

// Appends what has arrived to line, which holds the bytes read so far and
// never more than MAX_RPC_LINE + 1. An end of stream also ends the line.
ReadStatus read_request(int socket, std::string& line);

enum class WriteStatus { DONE, PENDING, FAILED };

// Sends what the socket takes of pending and removes it from the front.
WriteStatus write_reply(int socket, std::string& pending);

// Reads and drops what a client sends after a refusal, so that closing with
// unread bytes does not reset the connection before the reply arrives. Adds
// to drained; true while more may come and drained is below the limit.
bool drain(int socket, std::size_t& drained);

}  // namespace talvorn::devnode
