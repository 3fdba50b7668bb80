#pragma once
// A text as a QR code drawn on the terminal, for handing an address to a
// phone. libqrencode encodes it; it is loaded only when a code is drawn, so
// that no other command maps it or pays for its relocations at start-up.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

// The modules of a code, row by row, true for a dark one.
using QrModules = std::vector<std::vector<bool>>;

// The quiet zone around a code, in modules, as the QR standard asks.
inline constexpr std::ptrdiff_t QR_QUIET_ZONE = 4;

// The modules of text in a QR code of error correction level M, the
// smallest version that holds it. Upper-case letters, digits and a few
// signs are encoded in the alphanumeric mode, which is why the checksummed
// address is drawn from its upper-case form. Throws WalletError when
// libqrencode cannot be loaded or cannot encode text.
QrModules qr_modules(std::string_view text);

// The code as lines of Unicode half blocks, two rows of modules to a line,
// within a light quiet zone of QR_QUIET_ZONE modules: a light module is
// drawn (the terminal's foreground), a dark one left blank (its
// background), so that a light-on-dark terminal shows dark on light as a
// reader expects. Each line ends in LF but the last.
std::string qr_drawing(const QrModules& modules);

}  // namespace talvorn
