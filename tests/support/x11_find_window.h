#pragma once
// The top-level window of a title, for the X11 tools of the app tests.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

inline Window findWindow(Display* display, Window parent, const char* title)
{
    // JUCE stores the title as UTF8_STRING, which XFetchName does not return:
    // compare the property's raw bytes instead.
    XTextProperty name{};
    if (XGetWMName(display, parent, &name) != 0 && name.value != nullptr) {
        const bool match = name.nitems == std::strlen(title) && std::memcmp(name.value, title, name.nitems) == 0;
        XFree(name.value);
        if (match)
            return parent;
    }
    Window root = 0, ancestor = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &ancestor, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow(display, children[i], title);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}
