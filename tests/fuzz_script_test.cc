// scripts/fuzz.sh over stand-in targets: a finding fails the script, every
// target still runs and is reported, and nothing the fuzzers write lands in
// the repository.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/built_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

// Every target that scripts/fuzz.sh runs: a stand-in must exist for each.
constexpr const char* TARGETS[] = {"wallet_file",  "transaction_file", "checksummed_address", "reply",
                                   "command_line", "message_proof",    "recovery_shares",     "agent_line"};

using test_support::ProcessResult;
using test_support::TempDir;
using ::testing::HasSubstr;

// A target that records its arguments and either runs cleanly or crashes as
// libFuzzer reports a crash.
void write_target(const TempDir& dir, const std::string& name, bool crashes) {
  const std::string path = dir / ("fuzz_" + name);
  std::string script = "#!/bin/sh\necho \"$@\" > \"$0.args\"\n";
  if (crashes) {
    script +=
        "echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow'\n"
        "echo 'artifact_prefix=x; Test unit written to x-crash-0'\n"
        "echo 'stat::number_of_executed_units: 17'\nexit 77\n";
  } else {
    script += "echo 'stat::number_of_executed_units: 4242'\nexit 0\n";
  }
  test_support::write_file(path, script, 0700);
  ::chmod(path.c_str(), 0700);
}

ProcessResult run_fuzz_script(const TempDir& targets, const TempDir& findings) {
  return test_support::run_process(
      {"/bin/bash",
       {std::string(TALVORN_SOURCE_DIR) + "/scripts/fuzz.sh"},
       {{"FUZZ_TARGET_DIR", targets.path()}, {"FUZZ_FINDINGS_DIR", findings.path()}, {"SECONDS_PER_TARGET", "3"}},
       "",
       ""});
}

TEST(FuzzScriptTest, AFindingFailsTheRunAfterEveryTargetHasRun) {
  TempDir targets;
  TempDir findings;
  for (const std::string name : TARGETS) write_target(targets, name, name == "reply");
  const ProcessResult r = run_fuzz_script(targets, findings);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("fuzz_wallet_file: 3 s, 4242 executions, no finding\n"));
  EXPECT_THAT(r.out, HasSubstr("fuzz_reply: FAILED with status 77 after 17 executions\n"));
  EXPECT_THAT(r.out, HasSubstr("ERROR: AddressSanitizer: heap-buffer-overflow"));
  EXPECT_THAT(r.out, HasSubstr("fuzz_command_line: 3 s, 4242 executions, no finding\n"));
  EXPECT_THAT(r.err, HasSubstr("fuzzing found problems in: fuzz_reply"));
}

TEST(FuzzScriptTest, ACleanRunPassesAndWritesNothingIntoTheRepository) {
  TempDir targets;
  TempDir findings;
  for (const char* name : TARGETS) write_target(targets, name, false);
  const ProcessResult r = run_fuzz_script(targets, findings);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string source(TALVORN_SOURCE_DIR);
  for (const char* name : TARGETS) {
    SCOPED_TRACE(name);
    // -max_total_time, the artifacts outside the tree, then the scratch
    // corpus (outside the tree) before the checked-in seeds (read only).
    const std::string args = test_support::read_file(targets / (std::string("fuzz_") + name + ".args"));
    EXPECT_THAT(args, HasSubstr("-max_total_time=3 "));
    EXPECT_THAT(args, HasSubstr("-artifact_prefix=" + findings.path() + "/fuzz_" + name + "-"));
    const std::string corpus = args.substr(args.find("-artifact_prefix"));
    const std::string first_dir = corpus.substr(corpus.find(' ') + 1, corpus.rfind(' ') - corpus.find(' ') - 1);
    EXPECT_EQ(first_dir.rfind(source, 0), std::string::npos) << first_dir << " is inside the repository";
    EXPECT_THAT(args, ::testing::EndsWith(" fuzz/corpus/" + std::string(name) + "\n"));
  }
}

}  // namespace
}  // namespace talvorn
