// show --qr through the real binary and an independent reader: the half
// blocks it prints are mapped back to modules, written as a PBM image and
// read by zbarimg, which must find the wallet's checksummed address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/cli_runner.h"
#include "support/pattern_wallet_cli.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// Rows of modules, true for a light one, as the terminal shows them.
using LightRows = std::vector<std::vector<bool>>;

// The two modules, top and bottom, that one character of the drawing
// stands for; nullopt for a character the drawing must not hold.
std::optional<std::pair<bool, bool>> halves(const std::string& line, std::size_t& at) {
  if (line.compare(at, 1, " ") == 0) return ++at, std::pair{false, false};
  const std::pair<const char*, std::pair<bool, bool>> blocks[] = {
      {"\u2588", {true, true}}, {"\u2580", {true, false}}, {"\u2584", {false, true}}};
  for (const auto& [text, pair] : blocks) {
    if (line.compare(at, 3, text) == 0) return at += 3, pair;
  }
  return std::nullopt;
}

// The modules of the drawing's lines; an empty result when a line holds
// anything else or the lines differ in width.
LightRows modules_of(const std::vector<std::string>& lines) {
  LightRows rows;
  for (const std::string& line : lines) {
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (std::size_t at = 0; at < line.size();) {
      const auto pair = halves(line, at);
      if (!pair) return {};
      top.push_back(pair->first);
      bottom.push_back(pair->second);
    }
    if (!rows.empty() && top.size() != rows.front().size()) return {};
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

// A plain PBM of the modules, SCALE pixels to a module, 1 for dark.
void write_pbm(const std::filesystem::path& path, const LightRows& rows) {
  constexpr std::size_t SCALE = 4;
  std::ofstream file(path);
  file << "P1\n" << rows.front().size() * SCALE << " " << rows.size() * SCALE << "\n";
  for (const std::vector<bool>& row : rows) {
    for (std::size_t repeat = 0; repeat < SCALE; ++repeat) {
      for (const bool light : row) {
        for (std::size_t i = 0; i < SCALE; ++i) file << (light ? "0 " : "1 ");
      }
      file << "\n";
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class QrCodeCli : public test_support::PatternWalletCli {};

TEST_F(QrCodeCli, ZbarimgReadsTheCheckedAddressFromTheDrawing) {
  const RunResult checksummed = run({"show", "--checksummed"});
  ASSERT_EQ(checksummed.status, 0) << checksummed.err;
  const std::string address = checksummed.out.substr(0, checksummed.out.find('\n'));

  const RunResult shown = run({"show", "--qr"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  std::vector<std::string> lines = lines_of(shown.out);
  ASSERT_GE(lines.size(), 2u) << shown.out;
  EXPECT_EQ(lines.back(), address) << "the address is printed under its code as --checksummed prints it";
  lines.pop_back();

  LightRows rows = modules_of(lines);
  ASSERT_FALSE(rows.empty()) << "not a drawing of half blocks:\n" << shown.out;
  // An odd number of rows leaves the last line's lower half to the
  // terminal's background, which is no part of the code.
  if (rows.size() == rows.front().size() + 1) rows.pop_back();
  ASSERT_EQ(rows.size(), rows.front().size()) << "the drawing is not square";
  // Upper case is encoded alphanumerically: version 5, 37 modules, where the
  // lower-case form needs version 7's 45 in byte mode.
  EXPECT_EQ(rows.size(), 37u + 8u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t edge = 0; edge < 4; ++edge) {
      EXPECT_TRUE(rows[edge][i] && rows[i][edge] && rows[rows.size() - 1 - edge][i] && rows[i][rows.size() - 1 - edge])
          << "the quiet zone is not 4 light modules at " << i << "," << edge;
    }
  }
  EXPECT_FALSE(rows[4][4]) << "the finder pattern's corner is dark on light";

  write_pbm(_dir / "code.pbm", rows);
  const ProcessResult read =
      run_process({"/usr/bin/env", {"zbarimg", "--quiet", "--raw", _dir / "code.pbm"}, {}, "", ""});
  ASSERT_EQ(read.status, 0) << "zbarimg found no code: " << read.err;
  EXPECT_EQ(read.out, ascii_upper(address) + "\n");
  EXPECT_EQ(_node.connections(), 0u);
}

TEST_F(QrCodeCli, RefusedWithPubOrJson) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"show", "--qr", "--pub"}, std::vector<std::string>{"--json", "show", "--qr"}}) {
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << argv.back();
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::HasSubstr("error: argument --qr: not allowed with --"));
  }
  EXPECT_EQ(_node.connections(), 0u);
}

}  // namespace
}  // namespace talvorn::test_support
