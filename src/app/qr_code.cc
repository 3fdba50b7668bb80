/*
 * Encodes a text with libqrencode, which is loaded at run time, and draws the result as half-block
 * characters. qr_modules opens the library, looks up its two functions and copies the code into a
 * plain matrix, so nothing it returns points into libqrencode's memory. qr_drawing works on that
 * matrix alone, and adds the quiet zone while drawing: the matrix holds the code's own modules
 * only.
 */
#include "app/qr_code.h"

#include <qrencode.h>

#include <cstddef>
#include <memory>
#include <string>

#include "common/errors.h"
#include "signer/dynamic_library.h"

namespace talvorn {
namespace {

// The library's run-time name: the one of Debian's libqrencode4 package.
constexpr const char* QRENCODE_LIBRARY = "libqrencode.so.4";

// libqrencode's own marker of a dark module in a byte of QRcode::data.
constexpr unsigned char DARK = 1;

constexpr const char* BOTH_LIGHT = "\u2588";   // FULL BLOCK
constexpr const char* TOP_LIGHT = "\u2580";    // UPPER HALF BLOCK
constexpr const char* LOWER_LIGHT = "\u2584";  // LOWER HALF BLOCK

DynamicLibrary open_qrencode() {
  std::string error;
  DynamicLibrary library = DynamicLibrary::open(QRENCODE_LIBRARY, error);
  if (!library.loaded()) {
    throw WalletError("show --qr needs libqrencode (" + std::string(QRENCODE_LIBRARY) +
                      ", Debian package libqrencode4): " + error);
  }
  return library;
}

// Whether the module at (row, column) of the drawing, quiet zone included,
// is light; outside the drawing counts as dark, the terminal's background.
bool light_at(const QrModules& modules, std::ptrdiff_t row, std::ptrdiff_t column) {
  const auto size = static_cast<std::ptrdiff_t>(modules.size());
  // For a code of 21 modules the drawing has 29 rows, 0 to 28. Row 29, which qr_drawing does ask
  // for, is outside and so dark.
  if (row < 0 || column < 0 || row >= size + 2 * QR_QUIET_ZONE || column >= size + 2 * QR_QUIET_ZONE) return false;
  const std::ptrdiff_t r = row - QR_QUIET_ZONE;
  const std::ptrdiff_t c = column - QR_QUIET_ZONE;
  // Still inside the drawing but not in the code, hence the quiet zone. Row 3 gives r = -1 and is
  // light; row 4 gives r = 0, the code's first row.
  if (r < 0 || c < 0 || r >= size || c >= size) return true;
  return !modules[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
}

const char* half_blocks(bool top_light, bool bottom_light) {
  if (top_light && bottom_light) return BOTH_LIGHT;
  if (top_light) return TOP_LIGHT;
  if (bottom_light) return LOWER_LIGHT;
  return " ";
}

}  // namespace

QrModules qr_modules(std::string_view text) {
  const DynamicLibrary library = open_qrencode();
  auto* encode = library.function<decltype(QRcode_encodeString)>("QRcode_encodeString");
  auto* release = library.function<decltype(QRcode_free)>("QRcode_free");
  if (encode == nullptr || release == nullptr) {
    throw WalletError(std::string(QRENCODE_LIBRARY) + " lacks QRcode_encodeString or QRcode_free");
  }
  // A copy, because a string_view need not end in NUL and the encoder reads a C string. A NUL
  // inside text would end it there.
  const std::string input(text);
  // Version 0 lets the library choose the size, and the last argument keeps upper and lower case
  // apart. Declared after library, so it is released first, while the function it calls is still
  // loaded.
  const std::unique_ptr<QRcode, decltype(release)> code(encode(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), release);
  // The width is checked before the cast below, which would turn a negative one into a huge size.
  if (code == nullptr || code->width <= 0) throw WalletError("libqrencode could not encode the address");
  const auto width = static_cast<std::size_t>(code->width);
  QrModules modules(width, std::vector<bool>(width));
  for (std::size_t row = 0; row < width; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      modules[row][column] = (code->data[row * width + column] & DARK) != 0;
    }
  }
  return modules;
}

std::string qr_drawing(const QrModules& modules) {
  const auto side = static_cast<std::ptrdiff_t>(modules.size()) + 2 * QR_QUIET_ZONE;
  std::string drawing;
  // Two rows go into each line. The side of a QR code is odd, so the last line has a top half
  // only: 21 modules give side 29 and 15 lines, the last pairing row 28 with the dark row 29.
  for (std::ptrdiff_t row = 0; row < side; row += 2) {
    if (row != 0) drawing += '\n';
    for (std::ptrdiff_t column = 0; column < side; ++column) {
      drawing += half_blocks(light_at(modules, row, column), light_at(modules, row + 1, column));
    }
  }
  return drawing;
}

}  // namespace talvorn
