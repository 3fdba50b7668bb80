/*
 * Calls talvorn::main with memory streams as its output and error, and returns its status with the
 * text each stream gathered.
 */
#include "support/in_process_main.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/talvorn_wallet.h"
#include "support/scoped_env.h"

namespace talvorn::test_support {
namespace {

// A stream into memory, whose text is read after the stream is closed.
class MemoryStream {
 public:
  MemoryStream() : _file(::open_memstream(&_data, &_size)) {
    if (_file == nullptr) throw std::runtime_error("open_memstream failed");
  }
  ~MemoryStream() {
    // The stream is still open here when take() was not reached, as when main throws. The buffer
    // of open_memstream is the caller's to free.
    if (_file != nullptr) std::fclose(_file);
    std::free(_data);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return _file; }
  std::string take() {
    // Closing flushes the stream and settles _data and _size, so it comes before they are read.
    // Call take() once, since _file is null afterwards.
    std::fclose(_file);
    _file = nullptr;
    return std::string(_data, _size);
  }

 private:
  // The order matters: _data and _size are initialised before _file, or their null and zero would
  // overwrite what open_memstream stores.
  char* _data = nullptr;
  std::size_t _size = 0;
  std::FILE* _file;
};

}  // namespace

ProcessResult run_wallet_main(const std::vector<std::string>& argv) {
  const ScopedEnv no_token("TALVORN_RPC_TOKEN", std::nullopt);
  const ScopedEnv no_liboqs("TALVORN_LIBOQS", std::nullopt);
  const ScopedEnv no_node_user("TALVORN_NODE_USER", std::nullopt);
  const ScopedEnv no_max_fee("TALVORN_MAX_FEE", std::nullopt);
  const ScopedEnv no_wallet("TALVORN_WALLET", std::nullopt);
  MemoryStream out, err;
  ProcessResult result;
  result.status = talvorn::main(argv, out.file(), err.file());
  result.out = out.take();
  result.err = err.take();
  return result;
}

}  // namespace talvorn::test_support
