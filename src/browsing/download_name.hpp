// The name a download is saved under: the server's suggestion made safe to
// use as one file name in the user's download folder, and the numbered
// variants (" (1)", " (2)", ...) tried when that name is taken, as browsers
// do. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::browsing {

// The longest name made, in bytes: room below the usual 255-byte limit of a
// file name for a " (n)" and the web view's temporary suffix.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// `suggested` (the server's or the address's name, any bytes) as a plain
// file name: only what follows its last '/' or '\' (no path parts), without
// control characters or the characters that reorder text (which can make
// "report\u202Efdp.exe" read as a PDF), trimmed of white space and without
// leading dots (no hidden file, no "." or ".."), ill-formed UTF-8 replaced,
// and cut to kMaxDownloadNameBytes at a character boundary, keeping its
// extension. "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// `name` with " (n)" before its extension ("report.csv" -> "report (1).csv",
// "scans.tar.gz" -> "scans (1).tar.gz", "notes" -> "notes (1)"); `name`
// itself for 0.
std::string numbered_name(std::string_view name, unsigned n);

} // namespace velmora::browsing
