#pragma once
// A node in process for the wallet client's tests: a transport that answers
// each request line with the next reply of a queue, without a socket.

#include <deque>
#include <string>
#include <utility>

#include "common/errors.h"
#include "rpc/text_rpc_client.h"

namespace talvorn::test_support {

// Answers with the queue's first reply and drops it; a request with no reply
// left is a WalletError. replies must outlive the transport.
inline Transport reply_queue(std::deque<std::string>& replies) {
  return [&replies](const std::string&) {
    if (replies.empty()) throw WalletError("test node has no reply left");
    std::string reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  };
}

}  // namespace talvorn::test_support
