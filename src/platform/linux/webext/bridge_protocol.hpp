// The messages between the bridge's web-process half and the UI process.
// Both sides include this header; nothing else speaks this protocol.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Payload kinds, as bridge.js numbers them.
inline constexpr int kPayloadNone = 0;
inline constexpr int kPayloadJson = 1;
inline constexpr int kPayloadBytes = 2;

// The page's call channel. A WebKit user message crosses two IPC threads in
// each direction before it reaches the other main loop; the channel, a Unix
// stream socket whose ends both main loops poll themselves, skips them. The
// module asks for it with this message, sent to the page's own view, so the
// UI process binds the channel to the window that shows that page; the reply
// carries the module's end as its one file descriptor, or none when the shell
// keeps the page on user messages.
inline constexpr const char* kChannelMessage = "velmora.bridge.channel";

// On the channel, each frame is a 32-bit little-endian length and that many
// bytes of a serialised GVariant in normal form: a call, numbered by the
// module (numbers rise by one per call on a channel), or the answer to the
// call with that number. A call the shell drops gets no answer, as on user
// messages. The inner tuples are the user messages' own.
inline constexpr const char* kChannelCallType = "(t(ssbayis))";
inline constexpr const char* kChannelReplyType = "(t(bay))";
inline constexpr std::size_t kFrameHeaderSize = 4;

// The longest call, on either transport: the call tuple (kCallType) as
// serialised. The largest a command reads is a notification's title and
// body, which it cuts to a few hundred characters; everything past that is
// a page's to hold, not the shell's. The module refuses a longer call with
// kCallTooLarge before it sends anything; the shell refuses one that arrives
// anyway (only a web process taken over by its page could send it) without
// reading it.
inline constexpr std::uint32_t kMaxCallSize = 1u << 20;
inline constexpr char kCallTooLarge[] = "the call is too large to send";
// The longest answer (kReplyType): an argument error names the command twice
// (in the text and in its reason), and a command's own answers are short.
// A longer one is replaced by the shell's failure text.
inline constexpr std::uint32_t kMaxReplySize = 2 * kMaxCallSize + (64u << 10);

// On the channel each tuple follows its 8-byte number; being the frame's
// last item, it needs no framing offset. The UI process closes a channel
// whose header announces a longer call frame before it has buffered any of
// it; the module, one that announces a longer answer.
inline constexpr std::uint32_t kFrameNumberSize = 8;
inline constexpr std::uint32_t kMaxCallFrameSize = kFrameNumberSize + kMaxCallSize;
inline constexpr std::uint32_t kMaxReplyFrameSize = kFrameNumberSize + kMaxReplySize;

} // namespace velmora::webext
