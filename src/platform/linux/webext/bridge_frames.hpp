// Frames of the page's call channel (see bridge_protocol.hpp), written and
// read the same way by the web-process module and the UI process. GLib only:
// the module links nothing of the shell's. Not thread-safe; each channel is
// used on one main loop.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora::webext {

// A channel frame's body: `number` and the call or reply tuple `fields` (a
// floating reference is taken over).
inline GVariant* numbered(guint64 number, GVariant* fields) {
    GVariant* items[] = {g_variant_new_uint64(number), fields};
    return g_variant_new_tuple(items, 2);
}

// Appends to `out` one frame holding `body` (a floating reference is taken
// over). False, with `out` unchanged, when the body is longer than `limit`.
inline bool append_frame(std::string& out, GVariant* body, std::uint32_t limit) {
    g_variant_ref_sink(body);
    const gsize size = g_variant_get_size(body);
    const bool fits = size <= limit;
    if (fits) {
        const unsigned char header[kFrameHeaderSize] = {
            static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
        out.append(reinterpret_cast<const char*>(header), kFrameHeaderSize);
        // Serialised in the variant's own memory, which GVariant aligns as
        // the type needs; a place in `out` would not be.
        if (size > 0) out.append(static_cast<const char*>(g_variant_get_data(body)), size);
    }
    g_variant_unref(body);
    return fits;
}

// The bytes that arrived on a channel, cut into frames.
class FrameReader {
public:
    enum class Next {
        Frame,       // a whole frame was taken; its body may still be unusable
        Incomplete,  // wait for more bytes
        Broken,      // a header claims more than the limit: the channel is unusable
    };

    explicit FrameReader(std::uint32_t limit) : limit_(limit) {}

    void append(const char* data, std::size_t size) {
        // Drop what has been read before the buffer grows again.
        if (start_ > 0 && start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        } else if (start_ > (1u << 16) && start_ * 2 > buffer_.size()) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        buffer_.append(data, size);
    }

    // Takes the next frame. Its body, when it is a GVariant of `type` in
    // normal form, goes to `*body` (a full reference); otherwise `*body` is
    // null and the caller refuses the frame.
    Next next(const GVariantType* type, GVariant** body) {
        *body = nullptr;
        const std::size_t available = buffer_.size() - start_;
        if (available < kFrameHeaderSize) return Next::Incomplete;
        const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
        const std::uint32_t size = std::uint32_t(h[0]) | std::uint32_t(h[1]) << 8 | std::uint32_t(h[2]) << 16 |
                                   std::uint32_t(h[3]) << 24;
        if (size > limit_) return Next::Broken;
        if (available - kFrameHeaderSize < size) return Next::Incomplete;
        // A copy of its own: GVariant wants its data aligned, and the
        // buffer moves as it grows.
        GBytes* bytes = g_bytes_new(buffer_.data() + start_ + kFrameHeaderSize, size);
        start_ += kFrameHeaderSize + size;
        GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(type, bytes, FALSE));
        g_bytes_unref(bytes);
        if (g_variant_is_normal_form(value)) {
            *body = value;
        } else {
            g_variant_unref(value);
        }
        return Next::Frame;
    }

    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::uint32_t limit_;
    std::string buffer_;
    std::size_t start_ = 0;
};

// One end of a channel on the thread's default main loop: reads what
// arrives without blocking, hands it to `on_input` as frames, and writes the
// frames queued with send() as the socket takes them. What is queued during
// a dispatch (answers, and calls their promises' reactions make) goes out at
// its end in one write; what is queued elsewhere, on the loop's next turn, so
// the calls a script makes in one go travel together. Never blocks, never
// raises SIGPIPE. The callbacks must not destroy the socket.
class FramedSocket {
public:
    // Takes over `fd`. `on_input` reads the frames from input(); `on_closed`
    // runs once, when the peer has gone, the framing broke or a write failed.
    // With `hold_input` nothing more is read while the peer has not taken
    // 64 MiB of what was written to it, so a peer that only writes cannot
    // fill memory: for the answering side only, since the calling side must
    // always take the answers for the answering side to go on.
    FramedSocket(int fd, std::uint32_t input_limit, bool hold_input, std::function<void()> on_input,
                 std::function<void()> on_closed)
        : fd_(fd),
          input_(input_limit),
          hold_input_(hold_input),
          on_input_(std::move(on_input)),
          on_closed_(std::move(on_closed)) {
        static GSourceFuncs funcs = {nullptr, nullptr, &FramedSocket::dispatch, nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source_)->self = this;
        g_source_set_name(source_, "velmora bridge channel");
        tag_ = g_source_add_unix_fd(source_, fd_, G_IO_IN);
        g_source_attach(source_, nullptr);
    }

    FramedSocket(const FramedSocket&) = delete;
    FramedSocket& operator=(const FramedSocket&) = delete;

    ~FramedSocket() { shut(); }

    bool is_open() const { return fd_ >= 0; }
    FrameReader& input() { return input_; }

    // Queues one frame (a floating reference is taken over). False when the
    // channel is closed or the frame is longer than `limit`.
    bool send(GVariant* body, std::uint32_t limit) {
        if (fd_ < 0) {
            g_variant_unref(g_variant_ref_sink(body));
            return false;
        }
        if (!append_frame(output_, body, limit)) return false;
        if (!dispatching_) watch();
        return true;
    }

    // Closes the socket; on_closed runs (once).
    void close() {
        if (fd_ < 0) return;
        shut();
        if (on_closed_) on_closed_();
    }

private:
    struct Source {
        GSource source;
        FramedSocket* self;
    };

    static constexpr std::size_t kOutputHold = 64u << 20;
    static constexpr std::size_t kReadPerTurn = 1u << 20;

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        FramedSocket& self = *reinterpret_cast<Source*>(source)->self;
        const GIOCondition ready = g_source_query_unix_fd(source, self.tag_);
        self.dispatching_ = true;
        bool gone = false;
        if (ready & (G_IO_IN | G_IO_HUP | G_IO_ERR)) gone = !self.read_some();
        // Frames that arrived before the peer went are still handled.
        if (self.input_.buffered() > 0 || !gone) self.on_input_();
        self.dispatching_ = false;
        if (self.fd_ >= 0 && gone) self.close();
        if (self.fd_ >= 0) self.flush();
        if (self.fd_ < 0) return G_SOURCE_REMOVE;
        self.watch();
        return G_SOURCE_CONTINUE;
    }

    // False once the peer has closed its end or the socket failed.
    bool read_some() {
        char chunk[64 * 1024];
        std::size_t taken = 0;
        while (taken < kReadPerTurn) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                input_.append(chunk, static_cast<std::size_t>(n));
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
        return true;
    }

    void flush() {
        while (sent_ < output_.size()) {
            ssize_t n = ::send(fd_, output_.data() + sent_, output_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            close();
            return;
        }
        if (sent_ == output_.size()) {
            output_.clear();
            sent_ = 0;
        } else if (sent_ > (1u << 20) && sent_ * 2 > output_.size()) {
            output_.erase(0, sent_);
            sent_ = 0;
        }
    }

    void watch() {
        if (!source_) return;
        const std::size_t pending = output_.size() - sent_;
        int condition = pending > 0 ? G_IO_OUT : 0;
        if (!hold_input_ || pending < kOutputHold) condition |= G_IO_IN;
        g_source_modify_unix_fd(source_, tag_, static_cast<GIOCondition>(condition));
    }

    void shut() {
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        output_.clear();
        sent_ = 0;
    }

    int fd_;
    FrameReader input_;
    bool hold_input_;
    std::function<void()> on_input_;
    std::function<void()> on_closed_;
    GSource* source_ = nullptr;
    gpointer tag_ = nullptr;
    std::string output_;
    std::size_t sent_ = 0;
    bool dispatching_ = false;
};

} // namespace velmora::webext
