/*
 * Looks up and inspects another process's windows over one X connection, which the session opens
 * when constructed and closes when destroyed. The searches list the direct children of the root
 * window and filter them by properties that the windows set on themselves. The ids they return are
 * plain numbers that can go stale at any moment, so the other methods ask the server about the
 * window again before using its size or state. Errors for vanished windows are swallowed by a
 * handler and then show up as failed return values, which become an empty result, false or an
 * exception.
 */
#include "support/x11_windows.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velmora::testing_support {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// Lets unique_ptr own memory that Xlib allocated, which has to go back through XFree and not
// through delete.
struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// Gives the raw bytes of a text property, without converting them. A missing property still counts
// as Success but leaves no data and format 0, so it ends as nullopt through the later check.
std::optional<std::string> utf8_property(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes. Any type is accepted here
    // because the type is checked afterwards.
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success)
        return std::nullopt;
    // Ownership is taken before the checks so that the early return for a wrong type or format
    // frees the buffer too.
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (!data || (type != utf8 && type != XA_STRING) || format != 8) return std::nullopt;
    return std::string(reinterpret_cast<char*>(data), n);
}

// The process id is what the window claims about itself. A window without the property, or with
// one of another type, gives nullopt, which compares unequal to every pid, so callers skip it.
std::optional<pid_t> window_pid(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
        Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (!data || n != 1 || format != 32) return std::nullopt;
    // Xlib hands out format 32 items as unsigned long, even where a long has 64 bits, so reading
    // through a 32-bit pointer type would be wrong for arrays.
    return static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
}

// Whether the window says it is a dialog (_NET_WM_WINDOW_TYPE_DIALOG), as
// GTK's dialogs do.
bool is_dialog(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The property is a list of types in order of preference. Up to 16 are read, and the dialog
    // type counts at any position.
    if (XGetWindowProperty(d, w, prop, 0, 16, False, XA_ATOM, &type, &format, &n, &after, &data) != Success)
        return false;
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (!data || format != 32) return false;
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    return std::find(atoms, atoms + n, dialog) != atoms + n;
}

} // namespace

// A window may vanish between finding and asking about it; Xlib's default
// handler would end the test process for that.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

X11Session::X11Session() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    // The handler is global to the process, not tied to this connection, and it stays installed
    // after the session is destroyed.
    XSetErrorHandler(&ignore_x_errors);
}

X11Session::~X11Session() { XCloseDisplay(dpy(display_)); }

std::optional<unsigned long> X11Session::find_window(pid_t pid, const std::string& title) {
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    // The tray's XEmbed icon is a small top-level of the same process with
    // the same title; the largest match is the real window.
    std::optional<unsigned long> best;
    // Below any real area, so the first match is taken. With matches of 24x24 (576) and 800x600
    // (480000) the second wins; on a tie the earlier one stays.
    long best_area = -1;
    for (unsigned int i = 0; i < count; ++i) {
        Window w = children[i];
        auto name = utf8_property(d, w, "_NET_WM_NAME");
        if (!name) name = utf8_property(d, w, "WM_NAME");
        if (!name || *name != title) continue;
        if (window_pid(d, w) != pid) continue;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        long area = static_cast<long>(attrs.width) * attrs.height;
        if (area > best_area) {
            best = w;
            best_area = area;
        }
    }
    return best;
}

// A matching window without a readable title adds an empty string, so the number of entries still
// equals the number of shown windows. Sorting makes the result independent of the stacking order.
std::vector<std::string> X11Session::shown_titles(pid_t pid) {
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<std::string> titles;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return titles;
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
        if (window_pid(d, children[i]) != pid || !is_viewable(children[i])) continue;
        auto name = utf8_property(d, children[i], "_NET_WM_NAME");
        if (!name) name = utf8_property(d, children[i], "WM_NAME");
        titles.push_back(name.value_or(""));
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

std::vector<unsigned long> X11Session::shown_dialogs(pid_t pid) {
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> dialogs;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return dialogs;
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    // XQueryTree lists children from the bottom to the top of the stack, so the last entry is the
    // topmost dialog.
    for (unsigned int i = 0; i < count; ++i)
        if (window_pid(d, children[i]) == pid && is_viewable(children[i]) && is_dialog(d, children[i]))
            dialogs.push_back(children[i]);
    return dialogs;
}

bool X11Session::is_viewable(unsigned long window) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy(display_), window, &attrs)) return false;
    // IsViewable requires the window and all its ancestors to be mapped; a mapped window inside an
    // unmapped parent does not count.
    return attrs.map_state == IsViewable;
}

void X11Session::request_close(unsigned long window) {
    Display* d = dpy(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. That client decides what to do, so the window may well stay open.
    XSendEvent(d, window, False, NoEventMask, &ev);
    // Xlib buffers requests. Without the flush the message could wait until some later call on
    // this connection.
    XFlush(d);
}

ScreenshotStats X11Session::screenshot(unsigned long window, const std::filesystem::path& png) {
    Display* d = dpy(display_);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, window, &attrs)) throw std::runtime_error("no such window");
    // The window must be viewable, or the server answers with an error; the handler ignores it,
    // the image is null and the next check throws.
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    ScreenshotStats stats{attrs.width, attrs.height, 0};
    std::vector<guchar> rgb(static_cast<size_t>(attrs.width) * static_cast<size_t>(attrs.height) * 3);
    std::unordered_set<unsigned long> colours;
    size_t i = 0;
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            // Only the low 24 bits count, so differing padding or alpha bits do not make two equal
            // colours distinct. A pixel 0xff336699 is stored as the bytes 0x33, 0x66, 0x99.
            colours.insert(p & 0xffffff);
            rgb[i++] = static_cast<guchar>((p >> 16) & 0xff);
            rgb[i++] = static_cast<guchar>((p >> 8) & 0xff);
            rgb[i++] = static_cast<guchar>(p & 0xff);
        }
    XDestroyImage(image);
    stats.distinct_colours = colours.size();
    if (!png.empty()) {
        std::filesystem::create_directories(png.parent_path());
        // The pixbuf borrows the buffer without copying or freeing it, so rgb must outlive it.
        // Rows are packed without padding, hence a stride of three bytes per pixel of width.
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, attrs.width,
                                                 attrs.height, attrs.width * 3, nullptr, nullptr);
        gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
    }
    return stats;
}

std::optional<std::uint32_t> X11Session::pixel(unsigned long window, int x, int y) {
    Display* d = dpy(display_);
    XWindowAttributes attrs{};
    // Checked first because the server rejects an image request that reaches outside the window.
    // At a width of 800, x may be 0 to 799.
    if (!XGetWindowAttributes(d, window, &attrs) || x < 0 || y < 0 || x >= attrs.width || y >= attrs.height)
        return std::nullopt;
    XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const auto colour = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return colour;
}

} // namespace velmora::testing_support
