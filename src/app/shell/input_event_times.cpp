#include "app/shell/input_event_times.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <deque>

// GLFW's native access; its own header would also want the XRandR headers.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace
{
Window scannedWindow = 0;
std::deque<Time> buttonTimes; // server milliseconds of the button events being polled, in order
double pollTime = 0.0;
double serverOffset = 0.0; // from server seconds to ours
bool anchored = false;

// Xlib calls this for every queued event; it takes none of them.
Bool recordButton(Display*, XEvent* event, XPointer)
{
    if ((event->type == ButtonPress || event->type == ButtonRelease) && event->xbutton.window == scannedWindow)
    {
        // GLFW reports X buttons 1 to 3 and 8 to 12 as buttons; 4 to 7 are the wheel.
        const unsigned int button = event->xbutton.button;
        if (button <= Button3 || (button >= 8 && button <= 12))
            buttonTimes.push_back(event->xbutton.time);
    }
    return False;
}

// The server's clock runs at our rate from another origin. No event is polled before it happens, so the
// smallest difference seen between a poll and its events is the closest to the offset between the origins;
// one larger by a minute means the server's clock wrapped.
void anchor(Time server)
{
    const double seen = pollTime - double(server) / 1000.0;
    if (!anchored || seen < serverOffset || seen > serverOffset + 60.0)
    {
        serverOffset = seen;
        anchored = true;
    }
}

double ourTime(Time server) { return std::min(double(server) / 1000.0 + serverOffset, pollTime); }
} // namespace

void inputPollEvents(GLFWwindow* window)
{
    pollTime = glfwGetTime();
    buttonTimes.clear();
    Display* display = glfwGetX11Display();
    if (display && window)
    {
        scannedWindow = glfwGetX11Window(window);
        XEvent unused;
        XCheckIfEvent(display, &unused, recordButton, nullptr);
        for (const Time time : buttonTimes)
            anchor(time);
    }
    glfwPollEvents();
    buttonTimes.clear();
}

double inputPollTime() { return pollTime; }

double inputButtonTime()
{
    if (buttonTimes.empty())
        return glfwGetTime();
    const double time = ourTime(buttonTimes.front());
    buttonTimes.pop_front();
    return time;
}

double inputEventTime() { return buttonTimes.empty() ? glfwGetTime() : ourTime(buttonTimes.front()); }
