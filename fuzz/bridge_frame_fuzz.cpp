// The reading of a page's call channel, both ends: the bytes that arrive, in
// two pieces (the first byte says where the input is cut), taken as frames;
// each frame that is a call is read into a PageCall as the shell reads it,
// each that is an answer read as the web-process module reads it. Whatever
// arrives, nothing crashes, and a frame is either usable or refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "platform/linux/bridge_channel.hpp"
#include "platform/linux/webext/bridge_frames.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"

#include "require.hpp"

namespace {

using namespace velmora;

using velmora::fuzzing::require;

// Reads every frame of `reader` as `type`; false once the framing broke.
template <typename Read>
bool read_frames(webext::FrameReader& reader, const char* type, Read read) {
    for (;;) {
        GVariant* frame = nullptr;
        switch (reader.next(G_VARIANT_TYPE(type), &frame)) {
        case webext::FrameReader::Next::Incomplete: return true;
        case webext::FrameReader::Next::Broken: return false;
        case webext::FrameReader::Next::Frame: break;
        }
        if (!frame) continue;
        require(g_variant_is_normal_form(frame) && g_variant_is_of_type(frame, G_VARIANT_TYPE(type)));
        GVariant* number = g_variant_get_child_value(frame, 0);
        GVariant* fields = g_variant_get_child_value(frame, 1);
        (void)g_variant_get_uint64(number);
        read(fields);
        g_variant_unref(fields);
        g_variant_unref(number);
        g_variant_unref(frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = 1 + data[0] % size;
    const char* bytes = reinterpret_cast<const char*>(data);

    // The shell's end: calls.
    webext::FrameReader calls(webext::kMaxCallFrameSize);
    auto read_call = [](GVariant* fields) {
        PageCall call = linux_platform::page_call_from(fields, "main");
        require(call.window_label == "main");
        require(g_utf8_validate(call.page_url.data(), static_cast<gssize>(call.page_url.size()), nullptr));
    };
    calls.append(bytes + 1, cut - 1);
    if (read_frames(calls, webext::kChannelCallType, read_call)) {
        calls.append(bytes + cut, size - cut);
        read_frames(calls, webext::kChannelCallType, read_call);
    }

    // The module's end: answers.
    webext::FrameReader answers(webext::kMaxReplyFrameSize);
    auto read_answer = [](GVariant* fields) {
        GVariant* ok = g_variant_get_child_value(fields, 0);
        GVariant* text = g_variant_get_child_value(fields, 1);
        gsize length = 0;
        (void)g_variant_get_boolean(ok);
        require(g_variant_get_fixed_array(text, &length, 1) != nullptr || length == 0);
        g_variant_unref(text);
        g_variant_unref(ok);
    };
    answers.append(bytes + 1, size - 1);
    read_frames(answers, webext::kChannelReplyType, read_answer);
    return 0;
}
