#include "platform/linux/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "core/diagnostics.hpp"
#include "platform/linux/unique_fd.hpp"

namespace velmora::linux_platform {
namespace {

using namespace single_instance;
using Clock = std::chrono::steady_clock;

// How long accepting pauses when the process is out of descriptors.
constexpr guint kAcceptPauseSeconds = 1;
constexpr std::size_t kHeaderSize = 8;
constexpr char kAnswer = 1;

// The message for a failed call; `error` is errno as the call left it, taken
// before the message is put together (building it may change errno).
std::string errno_text(int error, const std::string& doing) { return doing + ": " + std::strerror(error); }

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return fail("the single-instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The shell's own folder for the lock and socket, inside the runtime folder.
// It must be this user's alone: a socket or lock another user could replace
// would let them take the hand-over. The runtime folder itself is not held to
// that: without XDG_RUNTIME_DIR, GLib falls back to the cache folder, which
// Debian's umask leaves group-writable (0775, a group of the user alone), and
// single instance must still hold there.
Result<std::filesystem::path> private_folder(const std::filesystem::path& runtime_dir, const std::string& name) {
    if (g_mkdir_with_parents(runtime_dir.c_str(), 0700) != 0) {
        int error = errno;
        return fail(errno_text(error, "cannot create " + runtime_dir.string()));
    }
    const auto dir = runtime_dir / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        int error = errno;
        return fail(errno_text(error, "cannot create " + dir.string()));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        int error = errno;
        return fail(errno_text(error, "cannot read " + dir.string()));
    }
    // A link is refused too: whoever made it chose where it leads.
    if (!S_ISDIR(st.st_mode)) return fail("the single-instance folder " + dir.string() + " is not a folder");
    if (st.st_uid != geteuid())
        return fail("the single-instance folder " + dir.string() + " belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail("the single-instance folder " + dir.string() + " is writable by other users");
    return dir;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Sends the whole message and waits for the answer; false with errno set
// when the running instance did not take it in time.
bool send_and_wait(int fd, const std::string& message, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < message.size()) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        if (!wait_ready(fd, POLLIN, deadline)) return false;
        char answer = 0;
        ssize_t n = recv(fd, &answer, 1, MSG_DONTWAIT);
        if (n == 1) return true;
        if (n == 0) {
            errno = ECONNRESET;
            return false;
        }
        if (errno != EAGAIN && errno != EINTR) return false;
    }
}

// The first instance's listening socket at `path`. A socket file left by an
// instance that crashed is ours to replace: the caller holds the lock.
Result<UniqueFd> listening_socket(const std::filesystem::path& path, const sockaddr_un& address) {
    UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listening.get() < 0) {
        int error = errno;
        return fail(errno_text(error, "cannot create the single-instance socket"));
    }
    ::unlink(path.c_str());
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening.get(), SOMAXCONN) != 0) {
        int error = errno;
        return fail(errno_text(error, "cannot listen on " + path.string()));
    }
    return listening;
}

std::string sanitized(std::string_view text) {
    std::string out;
    for (char c : text) out += (g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out;
}

} // namespace

// --- the running instance's side ---------------------------------------------------

struct UnixSingleInstance::Listener {
    struct Connection {
        Listener* owner = nullptr;
        UniqueFd fd;
        guint io = 0;
        guint timer = 0;
        std::string buffer;
    };

    UniqueFd fd;
    std::filesystem::path socket_path;
    HandOverCallback callback;
    guint io = 0;
    guint pause = 0;  // set while accepting waits for descriptors to free up
    std::map<Connection*, std::unique_ptr<Connection>> connections;

    ~Listener() {
        if (io) g_source_remove(io);
        if (pause) g_source_remove(pause);
        for (auto& [raw, c] : connections) forget_sources(*c);
        ::unlink(socket_path.c_str());
    }

    static void forget_sources(Connection& c) {
        if (c.io) g_source_remove(c.io);
        if (c.timer) g_source_remove(c.timer);
        c.io = c.timer = 0;
    }

    void drop(Connection* c) {
        forget_sources(*c);
        connections.erase(c);
    }

    static gboolean on_accept(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        for (;;) {
            UniqueFd client(accept4(self->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client.get() < 0) {
                int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return G_SOURCE_CONTINUE;  // nothing more queued
                if (error == EINTR || error == ECONNABORTED) continue;
                // Out of descriptors (or worse): the socket stays readable,
                // so keep away from it for a moment instead of spinning.
                self->io = 0;
                self->pause = g_timeout_add_seconds(kAcceptPauseSeconds, &Listener::resume_accepting, self);
                return G_SOURCE_REMOVE;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
                log_record(LogLevel::Debug, "single_instance refused a connection from another user");
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->owner = self;
            c->fd = std::move(client);
            Connection* raw = c.get();
            self->connections.emplace(raw, std::move(c));
            raw->io = g_unix_fd_add(raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    &Listener::on_data, raw);
            // A client that connects and then says nothing, or too little,
            // is let go after the time a sender waits for its answer.
            raw->timer = g_timeout_add(static_cast<guint>(kSendTimeout.count()), &Listener::on_expire, raw);
        }
    }

    static gboolean resume_accepting(gpointer data) {
        auto* self = static_cast<Listener*>(data);
        self->pause = 0;
        self->io = g_unix_fd_add(self->fd.get(), G_IO_IN, &Listener::on_accept, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_expire(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        c->timer = 0;  // this source ends here
        c->owner->drop(c);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_data(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        Listener* self = c->owner;
        char chunk[16384];
        for (;;) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
            if (n <= 0) break;  // closed early, or failed
            c->buffer.append(chunk, static_cast<std::size_t>(n));
            if (c->buffer.size() < kHeaderSize) continue;
            const std::uint32_t form = get_u32(c->buffer.data());
            const std::size_t length = get_u32(c->buffer.data() + 4);
            if (length > kMaxPayload || c->buffer.size() > kHeaderSize + length) break;
            if (c->buffer.size() < kHeaderSize + length) continue;

            auto hand_over = decode_payload(form, std::string_view(c->buffer).substr(kHeaderSize));
            if (hand_over && self->callback) {
                try {
                    self->callback(*hand_over);
                } catch (...) {
                    log_record(LogLevel::Error, "single_instance: the hand-over callback failed");
                }
            }
            // Answered like the window procedure's 1, for every form.
            (void)send(fd, &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        c->io = 0;  // this source ends here
        self->drop(c);
        return G_SOURCE_REMOVE;
    }
};

// --- both sides ------------------------------------------------------------------

UnixSingleInstance::UnixSingleInstance(std::string identifier, std::filesystem::path runtime_dir,
                                       std::string session)
    : identifier_(std::move(identifier)), runtime_dir_(std::move(runtime_dir)), session_(std::move(session)) {}

UnixSingleInstance::~UnixSingleInstance() { release(); }

std::filesystem::path UnixSingleInstance::default_runtime_dir() {
    // $XDG_RUNTIME_DIR, or GLib's fallback (the user's cache folder).
    return g_get_user_runtime_dir();
}

std::string UnixSingleInstance::current_session() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* v = g_getenv(name); v && *v) return v;
    return "";
}

void UnixSingleInstance::release() {
    listener_.reset();  // removes the socket while the lock is still held
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

Result<InstanceRole> UnixSingleInstance::start(const HandOver& mine, HandOverCallback on_hand_over) {
    auto folder = private_folder(runtime_dir_, sanitized(identifier_));
    if (!folder) return std::unexpected(folder.error());
    const std::string base = identifier_ + "-" + (session_.empty() ? "nodisplay" : sanitized(session_));
    const auto lock_path = *folder / (base + std::string(kMutexSuffix));
    const auto socket_path = *folder / (base + std::string(kWindowTitleSuffix));
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());

    // The lock stands for the mutex: the kernel lets go of it when the
    // holder ends, however it ends, so a crashed instance never blocks the
    // next launch.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        int error = errno;
        return fail(errno_text(error, "cannot open " + lock_path.string()));
    }

    const std::string payload = encode_payload(mine.working_dir, mine.arguments);
    std::string message;
    put_u32(message, kFormNul);
    put_u32(message, static_cast<std::uint32_t>(payload.size()));
    message += payload;

    // Another instance holds the lock: it may not be listening yet when it
    // started moments ago, and it lets go of both once its loop has ended,
    // so the lock is tried again at every look.
    std::optional<int> unanswered;  // errno of the last hand-over that got no answer
    for (int look = 0; look < kLookAttempts; ++look) {
        if (look > 0) std::this_thread::sleep_for(kLookInterval);
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listening = listening_socket(socket_path, *address);
            if (!listening) return std::unexpected(listening.error());
            listener_ = std::make_unique<Listener>();
            listener_->fd = std::move(*listening);
            listener_->socket_path = socket_path;
            listener_->callback = std::move(on_hand_over);
            listener_->io = g_unix_fd_add(listener_->fd.get(), G_IO_IN, &Listener::on_accept, listener_.get());
            lock_fd_ = lock.release();
            return InstanceRole::First;
        }
        if (int error = errno; error != EWOULDBLOCK)
            return fail(errno_text(error, "cannot lock " + lock_path.string()));
        // The running instance closes larger payloads unread.
        if (payload.size() > kMaxPayload) {
            log_record(LogLevel::Error, forward_failed_record(EMSGSIZE));
            return InstanceRole::Second;
        }

        UniqueFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0) break;
        if (connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) continue;
        if (send_and_wait(client.get(), message, Clock::now() + kSendTimeout)) return InstanceRole::Second;
        const int error = errno;
        if (error == ETIMEDOUT) {
            log_record(LogLevel::Error, forward_failed_record(static_cast<std::uint64_t>(error)));
            return InstanceRole::Second;
        }
        // Closed without an answer: the running instance is ending (its
        // loop has returned, or it let go of the socket). Its lock follows.
        unanswered = error;
    }
    log_record(LogLevel::Error, unanswered ? forward_failed_record(static_cast<std::uint64_t>(*unanswered))
                                           : std::string(kTargetNotFound));
    return InstanceRole::Second;
}

} // namespace velmora::linux_platform
