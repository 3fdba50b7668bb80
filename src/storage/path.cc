#include "storage/path.h"

#include <errno.h>
#include <sys/stat.h>

#include <vector>

#include "common/errors.h"

namespace talvorn {

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

std::string parent_dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

void make_dirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw_os_error(ENOTDIR, "create directory " + dir);
  }
  if (dir != "/" && dir != ".") make_dirs(parent_dir(dir));
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw_os_error(errno, "create directory " + dir);
}

}  // namespace talvorn
