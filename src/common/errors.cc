#include "common/errors.h"

namespace talvorn {

void throw_os_error(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace talvorn
