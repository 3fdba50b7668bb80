/*
 * Prepares the environment that makes a wallet run inject one fault, and answers questions about
 * the trace that the run left. fault_env goes into the run, and read_fault_trace is called after
 * it has ended. The queries on FaultTrace rest on line order: a "fault" line stands directly after
 * the line of the call it struck.
 */
#include "support/fault_injection.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <regex>
#include <stdexcept>

namespace talvorn::test_support {

const std::vector<std::string>& fault_calls() {
  static const std::vector<std::string> calls = {"open",   "write", "fsync",   "fchmod",
                                                 "rename", "close", "dirsync", "link"};
  return calls;
}

const std::vector<std::string>& fault_modes() {
  static const std::vector<std::string> modes = {"eio", "enospc", "kill-before", "kill-after"};
  return modes;
}

// Modes other than the two failing ones, "delay" included, give 0.
int Fault::error() const {
  if (mode == "eio") return EIO;
  if (mode == "enospc") return ENOSPC;
  return 0;
}

std::string Fault::describe() const { return call + " #" + std::to_string(n) + " " + mode; }

namespace {

// The sanitizer runtime that the wallet binary loads, from ldd's list; "" for
// a build without one.
std::string sanitizer_runtime() {
  // Without a preload of the test's own, which ldd would list as well.
  const ProcessResult ldd = run_process({"/usr/bin/ldd", {TALVORN_WALLET_BIN}, {{"LD_PRELOAD", std::nullopt}}, "", ""});
  if (ldd.status != 0) throw std::runtime_error("ldd " TALVORN_WALLET_BIN " failed: " + ldd.err);
  // Captures the path after the arrow, up to the next white space.
  static const std::regex line(R"(\s*libasan\.so[.0-9]*\s*=>\s*(\S+))");
  std::smatch m;
  std::string::const_iterator from = ldd.out.begin();
  if (std::regex_search(from, ldd.out.end(), m, line)) return m[1].str();
  return "";
}

}  // namespace

const std::string& fault_preload() {
  // ldd runs once per test process; if it fails, the exception leaves the static unset and the
  // next call tries again.
  static const std::string preload = [] {
    const std::string runtime = sanitizer_runtime();
    return runtime.empty() ? std::string(TALVORN_FAULT_INJECT) : runtime + ":" + TALVORN_FAULT_INJECT;
  }();
  return preload;
}

EnvChanges fault_env(const std::string& trace_path, const std::optional<Fault>& fault, bool no_hard_links) {
  EnvChanges env{{"LD_PRELOAD", fault_preload()}, {"FAULT_TRACE", trace_path}};
  // nullopt removes the variable from the child, so a value in the test's own environment cannot
  // leak into the run.
  env["FAULT_NO_LINKS"] = no_hard_links ? std::optional<std::string>("1") : std::nullopt;
  if (fault) {
    env["FAULT_CALL"] = fault->call;
    env["FAULT_N"] = std::to_string(fault->n);
    env["FAULT_MODE"] = fault->mode;
  } else {
    env["FAULT_CALL"] = std::nullopt;
    env["FAULT_N"] = std::nullopt;
    env["FAULT_MODE"] = std::nullopt;
  }
  return env;
}

unsigned long FaultTrace::count(const std::string& call) const {
  unsigned long n = 0;
  // The space keeps a kind from matching a longer word that begins with it.
  for (const std::string& line : lines) n += line.rfind(call + " ", 0) == 0 ? 1 : 0;
  return n;
}

bool FaultTrace::fired() const { return !struck().empty(); }

std::string FaultTrace::struck() const {
  // Starts at 1 because the answer is the line before the fault.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("fault ", 0) == 0) return lines[i - 1];
  }
  return "";
}

bool FaultTrace::renamed_before_fault(const std::string& to) const {
  const std::string tail = " -> " + to;
  const auto is_rename = [&](const std::string& line) {
    return line.rfind("rename ", 0) == 0 &&
           (to.empty() ||
            (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("fault ", 0) == 0) {
      // The struck rename took effect only if the kill came after it. For "rename 1 a -> w" then
      // "fault rename 1 enospc" the result is false; with kill-after it is true.
      return i > 0 && is_rename(lines[i - 1]) && line.size() > 11 &&
             line.compare(line.size() - 10, 10, "kill-after") == 0;
    }
    // A rename directly followed by a fault line is left for the next round to judge.
    if (is_rename(line) && (i + 1 == lines.size() || lines[i + 1].rfind("fault ", 0) != 0)) return true;
  }
  return false;
}

std::string FaultTrace::text() const {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A file that cannot be opened gives an empty trace, the same as a run that traced no call.
FaultTrace read_fault_trace(const std::string& path) {
  FaultTrace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) trace.lines.push_back(line);
  return trace;
}

}  // namespace talvorn::test_support
