#pragma once
// A stand-in node for tests: a TCP server on its own thread that records
// every byte it receives, connection by connection, and treats each
// connection as the next action of its script says. Misbehaviours (replies
// in pieces, invalid UTF-8, endless lines, silence) are data in the script.
//
//   ScriptedNode node;
//   node.reply("ok\n").close_without_reply();
//   TextRpcClient rpc("127.0.0.1", node.port());
//   ... node.received(0) == "getinfo\n"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fd.h"

namespace talvorn::test_support {

// What the node does with one connection.
struct NodeAction {
  enum class End {
    CLOSE,  // shut down the sending side, read on until the client closes
    HOLD,   // send nothing more and read on until the client closes
    ABORT,  // once bytes arrive, end the stream and reset; nothing is sent
            // and read_request does not apply
    RESET,  // after the pieces, reset the connection without ending the
            // stream first: the client's next receive fails
  };
  // Wait for the request line (or the client's close) before sending.
  bool read_request = true;
  // Sent in order, with pause before every piece but the first.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  End end = End::CLOSE;
};

class ScriptedNode {
 public:
  // Listens on an ephemeral port of bind_address ("127.0.0.1" or "::1", each
  // only that family). A receive_buffer above 0 shrinks the socket's receive
  // buffer, so that a client sending a long line must wait for the node.
  explicit ScriptedNode(const std::string& bind_address = "127.0.0.1", int receive_buffer = 0);
  // Stops the thread, also in the middle of a held connection, and closes
  // every socket.
  ~ScriptedNode();
  ScriptedNode(const ScriptedNode&) = delete;
  ScriptedNode& operator=(const ScriptedNode&) = delete;

  int port() const { return _port; }

  // Script actions, one per connection in order of arrival. Once the script
  // is used up, every connection is closed without a reply.
  ScriptedNode& add(NodeAction action);
  // Reads the request line, sends bytes exactly, closes.
  ScriptedNode& reply(std::string bytes);
  ScriptedNode& reply_in_pieces(std::vector<std::string> pieces,
                                std::chrono::milliseconds pause = std::chrono::milliseconds(20));
  ScriptedNode& close_without_reply();
  // Reads the request line and never answers; the connection stays open
  // until the client gives up.
  ScriptedNode& hold_open();
  // Once the first bytes of the request arrive, closes and resets the
  // connection, leaving the rest unread.
  ScriptedNode& close_early();
  // Reads the request line and resets the connection without a reply.
  ScriptedNode& reset_after_request();

  // Connections accepted so far.
  std::size_t connections() const;
  // Whether some connection has sent part so far (its request need not be
  // finished): a request that arrived, whoever else connected.
  bool has_received(std::string_view part) const;
  // Every byte received on connection i, once the node is done with it;
  // waits up to 10 s for that and throws if it does not happen.
  std::string received(std::size_t i) const;
  // received(i) for every connection accepted so far.
  std::vector<std::string> received_all() const;

 private:
  struct Connection {
    std::string bytes;
    bool finished = false;
  };

  void serve();
  void handle(const Fd& conn, std::size_t index);
  // Waits until fd is ready; false when the node is stopping.
  bool wait_ready(int fd, short events) const;
  // Sleeps for pause; true, at once, when the node is stopping.
  bool stopping_within(std::chrono::milliseconds pause) const;
  // Reads once into the record; false at end of stream, on error or on stop.
  bool read_some(const Fd& conn, std::size_t index, bool* saw_lf = nullptr);
  bool send_piece(const Fd& conn, std::string_view piece) const;

  Fd _listener;
  Fd _wake;  // readable once the node is stopping
  int _port = 0;
  mutable std::mutex _mu;
  mutable std::condition_variable _changed;
  std::deque<NodeAction> _script;
  std::vector<Connection> _conns;
  std::thread _thread;  // last: starts once everything above exists
};

// A loopback port that nothing listens on (bound, noted, closed again),
// below the kernel's range of ephemeral ports: a port from that range may
// be handed to another test's listener (bind to port 0) or used as the
// source of a connection once closed, and connections meant for a closed
// port would then reach that test's node.
int closed_loopback_port();

// True when this machine can listen on ::1.
bool ipv6_loopback_available();

}  // namespace talvorn::test_support
