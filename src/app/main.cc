#include <cstring>

#include "app/agent_launch.h"
#include "app/agent_process.h"
#include "app/talvorn_wallet.h"

int main(int argc, char** argv) {
  // unlock starts the program again as its agent (app/agent_launch.h).
  if (argc == 2 && argv[1] == talvorn::AGENT_MODE_ARGUMENT) return talvorn::run_agent_process();
  return talvorn::main(std::vector<std::string>(argv + 1, argv + argc));
}
