// talvorn-docs OUTDIR: writes the manual pages and bash completions of
// talvorn-wallet and talvorn-devnode, generated from their option tables.
// Defaults taken from the environment are never written out.

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/command_table.h"
#include "common/cli.h"
#include "devnode/options.h"
#include "docs/bash_completion.h"
#include "docs/manuals.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: talvorn-docs OUTDIR\n", stderr);  // the status says it all
    return 2;
  }
  using namespace talvorn;
  const std::string dir = argv[1];
  const ParserDef wallet = build_parser();
  const ParserDef node = devnode::node_parser([](const char*) { return std::optional<std::string>(); });
  const bool ok = write_file(dir + "/talvorn-wallet.1", docs::man_page(wallet, docs::wallet_manual())) &&
                  write_file(dir + "/talvorn-devnode.1", docs::man_page(node, docs::devnode_manual())) &&
                  write_file(dir + "/talvorn-wallet.bash", docs::bash_completion(wallet)) &&
                  write_file(dir + "/talvorn-devnode.bash", docs::bash_completion(node));
  return ok ? 0 : 1;
}
