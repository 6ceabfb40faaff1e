// One shell per Windows logon session. The first launch owns a named mutex
// (identifier + "-sim", in the session's namespace) and a hidden top-level
// window (class identifier + "-sic", title identifier + "-siw"); a later
// launch finds that window and sends it its working directory and arguments
// as WM_COPYDATA, then ends.
//
// Create, start and destroy it on the main thread: the window belongs to
// that thread, so the hand-over callback runs there, from the thread's
// message loop (Win32EventLoop), and only while the loop pumps.
#pragma once

#include <memory>
#include <string>

#include <windows.h>

#include "platform/single_instance.hpp"
#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

// What this process hands over: its current directory (empty when it cannot
// be read) and its arguments as the system splits its command line, program
// path first.
single_instance::HandOver this_launch();

class Win32SingleInstance final : public SingleInstance {
public:
    // `identifier`: the application identifier the objects are named after.
    explicit Win32SingleInstance(std::string identifier);
    // release().
    ~Win32SingleInstance() override;
    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

    // claim(), then listen() for the first instance or hand_over() for a
    // later one.
    Result<InstanceRole> start(const single_instance::HandOver& mine, HandOverCallback on_hand_over) override;

    // The steps of start(), for a caller that needs time between them.
    // Creates the mutex, owned: First when it did not exist before.
    Result<InstanceRole> claim();
    // The first instance's hand-over window.
    Status listen(HandOverCallback on_hand_over);
    // Looks for the running instance's window for up to a second and sends
    // it `mine`: Second. Failures are written to the diagnostic log only: a
    // second launch ends the same way whether or not it got through. First
    // when the running instance let go of the mutex meanwhile (it is ending):
    // this launch owns it now, and listen() comes next.
    InstanceRole hand_over(const single_instance::HandOver& mine);

    // Destroys the window and its class, then releases and closes the mutex:
    // a launch that finds no window while the mutex is still held keeps
    // looking, and takes the mutex once it is free.
    void release() override;

private:
    // Whether the mutex, held by another instance until now, came to this
    // one (released or abandoned).
    bool take_freed_mutex();

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::string identifier_;
    UniqueHandle mutex_;
    bool owner_ = false;
    ATOM class_ = 0;
    // The window's context: its address goes to the window, so it must not
    // move while the window lives.
    std::unique_ptr<HandOverCallback> callback_;
    UniqueWindow window_;
};

} // namespace velmora::windows_platform
