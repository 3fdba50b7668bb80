#pragma once
// A fixture for tests of the wallet program: the pattern wallet at
// data/talvorn.wallet in a directory of its own, and a scripted node that
// every run is pointed at.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {

class PatternWalletCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(_dir / "data");
    write_file(_dir / "data/talvorn.wallet", pattern_wallet_text());
  }
  // The wallet program in the fixture's directory, against its node.
  RunResult run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"--rpc-port", std::to_string(_node.port())});
    return run_wallet(argv, {}, _dir.path());
  }

  TempDir _dir;
  ScriptedNode _node;
};

}  // namespace talvorn::test_support
