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

// Room a buffer keeps once what it held has been read or written: a large
// frame's room goes back as soon as the frame has been used, not when the
// channel closes.
inline constexpr std::size_t kKeptBufferRoom = 64u << 10;

// Drops the bytes before `start` from `buffer` (`start` becomes 0 when it
// does), and gives its room back when that is more than kKeptBufferRoom and
// over four times what is left. A buffer's room is then never more than
// twice the most it has held at once (a string at most doubles its room as
// it grows).
inline void drop_front(std::string& buffer, std::size_t& start) {
    const std::size_t left = buffer.size() - start;
    if (buffer.capacity() > kKeptBufferRoom && buffer.capacity() / 4 > left) {
        std::string(buffer, start).swap(buffer);
        start = 0;
    } else if (start > 0 && start >= left) {
        buffer.erase(0, start);
        start = 0;
    }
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
        drop_front(buffer_, start_);
        buffer_.append(data, size);
    }

    // Takes the next frame. Its body, when it is a GVariant of `type` in
    // normal form, goes to `*body` (a full reference); otherwise `*body` is
    // null and the caller refuses the frame. A header that claims more than
    // the limit is Broken before any more of its frame is buffered.
    Next next(const GVariantType* type, GVariant** body) {
        *body = nullptr;
        const std::uint32_t size = announced();
        if (size > limit_) return Next::Broken;
        if (!whole(size)) {
            drop_front(buffer_, start_);
            return Next::Incomplete;
        }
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

    // True when next() has something other than Incomplete to say.
    bool has_next() const {
        const std::uint32_t size = announced();
        return size > limit_ || whole(size);
    }

    std::size_t buffered() const { return buffer_.size() - start_; }
    // The memory the buffer takes.
    std::size_t room() const { return buffer_.capacity(); }

    // Drops everything buffered and gives the room back.
    void release() {
        std::string().swap(buffer_);
        start_ = 0;
    }

private:
    // The length the next frame's header announces; 0 until the header is
    // whole.
    std::uint32_t announced() const {
        if (buffered() < kFrameHeaderSize) return 0;
        const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
        return std::uint32_t(h[0]) | std::uint32_t(h[1]) << 8 | std::uint32_t(h[2]) << 16 | std::uint32_t(h[3]) << 24;
    }

    bool whole(std::uint32_t size) const {
        return buffered() >= kFrameHeaderSize && buffered() - kFrameHeaderSize >= size;
    }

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
    // What the socket reads in one turn of the loop (give or take a chunk).
    static constexpr std::size_t kReadPerTurn = 256u << 10;
    static constexpr std::size_t kReadChunk = 64u << 10;
    // The answers an answering socket holds for its peer before it stops
    // taking calls.
    static constexpr std::size_t kOutputHold = 256u << 10;

    // The most the buffers of an answering socket whose frames are at most
    // `input_limit` in and `output_limit` out take, whatever its peer does:
    // a frame not yet whole and a turn's reading in; the answers held back
    // and the one that passed the hold out; each buffer's room at most twice
    // the most it has held (drop_front).
    static constexpr std::size_t most_held(std::uint32_t input_limit, std::uint32_t output_limit) {
        const std::size_t in = kFrameHeaderSize + input_limit + kReadPerTurn + kReadChunk;
        const std::size_t out = kOutputHold + kFrameHeaderSize + output_limit;
        return 2 * (in + out);
    }

    // Takes over `fd`. `on_input` reads the frames from input(); `on_closed`
    // runs once, when the peer has gone, the framing broke or a write failed.
    // An `answering` socket takes no more input while its peer has not taken
    // kOutputHold of what was written to it, and its on_input stops taking
    // frames then (room_for_answers()), so a peer that does not read cannot
    // make it hold more than that and one answer. For the answering side
    // only: the calling side must always take the answers for the answering
    // side to go on.
    FramedSocket(int fd, std::uint32_t input_limit, bool answering, std::function<void()> on_input,
                 std::function<void()> on_closed)
        : fd_(fd),
          input_(input_limit),
          answering_(answering),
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

    // For an answering socket's on_input, before it takes a frame: true while
    // the answers the peer has not taken leave room for one more, after
    // writing what the socket takes when they do not. The frames left are
    // taken once the peer has made room. False once closed.
    bool room_for_answers() {
        if (fd_ >= 0 && pending() >= kOutputHold) flush();
        return fd_ >= 0 && pending() < kOutputHold;
    }

    // The memory the socket's buffers take.
    std::size_t held() const { return input_.room() + output_.capacity(); }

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

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        FramedSocket& self = *reinterpret_cast<Source*>(source)->self;
        g_source_set_ready_time(source, -1);
        const GIOCondition ready = g_source_query_unix_fd(source, self.tag_);
        self.dispatching_ = true;
        bool gone = false;
        // A peer that has gone while its answers are held is found by the
        // write that fails.
        if ((ready & (G_IO_IN | G_IO_HUP | G_IO_ERR)) && self.wants_input()) gone = !self.read_some();
        // Frames that arrived before the peer went are still handled.
        if (self.input_.buffered() > 0 || !gone) self.on_input_();
        self.dispatching_ = false;
        if (self.fd_ >= 0 && gone) self.close();
        if (self.fd_ >= 0) self.flush();
        if (self.fd_ < 0) return G_SOURCE_REMOVE;
        // Frames left for want of room, now that there is some: on the
        // loop's next turn, as no input may come to wake the socket.
        if (self.answering_ && self.pending() < kOutputHold && self.input_.has_next())
            g_source_set_ready_time(source, 0);
        self.watch();
        return G_SOURCE_CONTINUE;
    }

    std::size_t pending() const { return output_.size() - sent_; }
    // An answering socket reads no more while it holds whole frames it has
    // not taken, or its input would grow with every turn a slow peer gives.
    bool wants_input() const { return !answering_ || (pending() < kOutputHold && !input_.has_next()); }

    // False once the peer has closed its end or the socket failed.
    bool read_some() {
        char chunk[kReadChunk];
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
        drop_front(output_, sent_);
    }

    void watch() {
        if (!source_) return;
        int condition = pending() > 0 ? G_IO_OUT : 0;
        if (wants_input()) condition |= G_IO_IN;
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
        std::string().swap(output_);
        sent_ = 0;
        input_.release();
    }

    int fd_;
    FrameReader input_;
    bool answering_;
    std::function<void()> on_input_;
    std::function<void()> on_closed_;
    GSource* source_ = nullptr;
    gpointer tag_ = nullptr;
    std::string output_;
    std::size_t sent_ = 0;
    bool dispatching_ = false;
};

} // namespace velmora::webext
