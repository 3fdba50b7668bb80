#pragma once
// A fresh directory per test, removed with everything in it afterwards.

#include <string>
#include <vector>

namespace talvorn::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  std::string operator/(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, unsigned mode = 0600);
// Names in dir, without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& dir);
unsigned file_mode(const std::string& path);

}  // namespace talvorn::test_support
