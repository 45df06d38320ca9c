#include "display_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool XvfbServer::closeWindow(const std::string& title) const
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    bool sent = false;
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && !sent; ++i)
        {
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) && name)
            {
                if (title == name)
                {
                    XEvent event{};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = children[i];
                    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
                    event.xclient.format = 32;
                    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
                    event.xclient.data.l[1] = CurrentTime;
                    sent = XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    XFlush(x);
    XCloseDisplay(x);
    return sent;
}
