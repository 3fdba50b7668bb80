#pragma once
// The agent's process from its start (agent_launch) to its end: the setup
// and the key read from AGENT_SETUP_FD straight into locked memory, no core
// and no other process of the user reading its memory, liboqs loaded and
// the key tried once, the socket bound, "ok" told to unlock, then answers
// (AgentServer) until an end; on every end that it lives to see the socket
// is removed and the key wiped.

namespace talvorn {

// The exit status: 0 after a clean end, 1 when it could not start (said to
// unlock).
int run_agent_process();

}  // namespace talvorn
