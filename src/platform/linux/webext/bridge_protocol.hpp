// The messages between the bridge's web-process half and the UI process.
// Both sides include this header; nothing else speaks this protocol.
#pragma once

namespace velmora::webext {

// Initialisation data of the web process module, given to each web process
// as it starts: the bridge key; the document-start scripts; and the pages
// (by WebKitWebPage id) of the windows that get them. Pop-ups are left out:
// WebKit starts a pop-up's page with its opener's user content, so the UI
// process's per-view script lists cannot keep the scripts away from them.
inline constexpr const char* kInitType = "(sasat)";

// A call: key, page URL, is top frame, command, payload kind, payload text.
// The command travels as bytes: a page may put U+0000 in it, and a D-Bus
// style string would end there.
inline constexpr const char* kCallMessage = "velmora.bridge.call";
inline constexpr const char* kCallType = "(ssbayis)";
inline constexpr const char* kCallFormat = "(ssb@ayis)";  // the command as a GVariant of its own

// The answer: resolved?, JSON result or rejection text (bytes again: a
// rejection echoes the command).
inline constexpr const char* kReplyMessage = "velmora.bridge.reply";
inline constexpr const char* kReplyType = "(bay)";
inline constexpr const char* kReplyFormat = "(b@ay)";  // the text as a GVariant of its own

// Payload kinds, as bridge.js numbers them.
inline constexpr int kPayloadNone = 0;
inline constexpr int kPayloadJson = 1;
inline constexpr int kPayloadBytes = 2;

} // namespace velmora::webext
