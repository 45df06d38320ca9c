/*
 * Drives a window on the private X server by sending it X11 events directly, without a window
 * manager or real input. Each XvfbServer method here opens its own connection, looks the window up
 * by title, sends and disconnects, so no connection outlives a call. Clicks and keys share
 * sendToWindow and differ only in the function that builds their events. A true result says that
 * the events were sent, not that the program acted on them.
 */
#include "display_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <optional>
#include <vector>

namespace
{
// The top-level window with the title, or 0.
Window topLevelNamed(Display* x, const std::string& title)
{
    Window found = 0, root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count))
        return 0;
    // Only direct children of the root are searched, so a window that a window manager has put
    // inside a frame is not found.
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name)
        {
            if (title == name)
                found = children[i];
            XFree(name);
        }
    }
    XFree(children);
    return found;
}
} // namespace

bool XvfbServer::closeWindow(const std::string& title) const
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    bool sent = false;
    if (const Window window = topLevelNamed(x, title))
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // The usual close request: the first long names WM_DELETE_WINDOW, the second carries the
        // time, and format 32 says the data are longs. The program itself then decides how to
        // close.
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server passes the event to the client that created the
        // window, whatever events it selected.
        sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    }
    XFlush(x);
    XCloseDisplay(x);
    return sent;
}

namespace
{
// Opens the display, sends the events `make` builds for the named top-level window straight to it, and waits until
// the server has them; false when the window is missing, `make` cannot build them or one is not sent.
bool sendToWindow(const std::string& display, const std::string& title,
                  const std::function<std::optional<std::vector<XEvent>>(Display*, Window)>& make)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    const Window window = topLevelNamed(x, title);
    // Without a window make is not called, and the empty optional turns into false; an empty list
    // of events counts as sent.
    const std::optional<std::vector<XEvent>> events = window ? make(x, window) : std::nullopt;
    bool sent = events.has_value();
    for (XEvent event : events.value_or(std::vector<XEvent>()))
        sent = sent && XSendEvent(x, window, False, NoEventMask, &event) != 0;
    // Waits for a round trip, so the server has handled the events before the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}
} // namespace

bool XvfbServer::sendLeftButton(const std::string& title, const std::vector<ButtonEvent>& events) const
{
    return sendToWindow(display, title,
                        [&](Display* x, Window window) -> std::optional<std::vector<XEvent>>
                        {
                            std::vector<XEvent> made;
                            for (const ButtonEvent& e : events)
                            {
                                XEvent event{};
                                event.xbutton.type = e.press ? ButtonPress : ButtonRelease;
                                event.xbutton.window = window;
                                event.xbutton.root = DefaultRootWindow(x);
                                // The caller's times let a test set the gap between clicks, and
                                // the fixed position below keeps pointer movement out of it.
                                event.xbutton.time = e.milliseconds;
                                event.xbutton.x = event.xbutton.y = 10;
                                event.xbutton.button = Button1;
                                event.xbutton.same_screen = True;
                                made.push_back(event);
                            }
                            return made;
                        });
}

bool XvfbServer::sendKey(const std::string& title, unsigned long keysym) const
{
    return sendToWindow(display, title,
                        [&](Display* x, Window window) -> std::optional<std::vector<XEvent>>
                        {
                            const KeyCode code = XKeysymToKeycode(x, KeySym(keysym));
                            // 0 means that no key carries the symbol.
                            if (code == 0)
                                return std::nullopt;
                            std::vector<XEvent> made;
                            for (const bool press : {true, false})
                            {
                                // No modifier is set, so a symbol that needs Shift arrives as the
                                // key's unshifted one.
                                XEvent event{};
                                event.xkey.type = press ? KeyPress : KeyRelease;
                                event.xkey.window = window;
                                event.xkey.root = DefaultRootWindow(x);
                                event.xkey.time = press ? 1000 : 1050;
                                event.xkey.keycode = code;
                                event.xkey.same_screen = True;
                                made.push_back(event);
                            }
                            return made;
                        });
}
