#include "app/shell/window_keys.h"

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

// GLFW's native access; its own header would also want the XRandR headers.
extern "C" Display* glfwGetX11Display(void);

int windowKey(int key, int scancode)
{
    if (key != GLFW_KEY_UNKNOWN || scancode < 0 || scancode > 255)
        return key;
    Display* display = glfwGetX11Display();
    return display && XkbKeycodeToKeysym(display, KeyCode(scancode), 0, 0) == XK_Linefeed ? GLFW_KEY_ENTER : key;
}
