// The window's place as settings, on platforms that place windows and on those that do not, and its return to a
// screen the machine has.
#include "ui/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace {

// One edge of the window: the property that keeps its value where the platform cannot take it, and the edge of a
// place.
struct Edge {
    const char* keptAs;
    int (QPoint::*read)() const;
    void (QPoint::*write)(int);
};

// The edge of the window's client area, below and within the frame that a window manager draws around it. A place
// given before the window is shown is the client area's: the frame's size is not known until the window manager has
// drawn it, and a frame's edge saved and then given as the client's moved the window by the frame at every run.
Binding<int> edgeBinding(QWidget* window, const Edge& edge) {
    if (platformPlacesWindows())
        return {[window, edge] { return (window->geometry().topLeft().*edge.read)(); },
                [window, edge](int value) {
                    QPoint place = window->geometry().topLeft();
                    (place.*edge.write)(value);
                    window->setGeometry(QRect(place, window->geometry().size()));
                }};
    // Kept on the window itself from the load to the save: the table of settings is made anew for each.
    return {[window, edge] {
                const QVariant kept = window->property(edge.keptAs);
                return kept.isValid() ? kept.toInt() : (window->geometry().topLeft().*edge.read)();
            },
            [window, edge](int value) { window->setProperty(edge.keptAs, value); }};
}

// The first of `length` units that lie within [low, high], as near to `start` as they may be; `low` when they cannot.
int within(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length + 1));
}

} // namespace

bool platformPlacesWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Binding<int> windowTop(QWidget* window) {
    return edgeBinding(window, {"keptTop", &QPoint::y, &QPoint::setY});
}

Binding<int> windowLeft(QWidget* window) {
    return edgeBinding(window, {"keptLeft", &QPoint::x, &QPoint::setX});
}

void keepOnScreen(QWidget* window) {
    if (!platformPlacesWindows())
        return;
    const QRect client = window->geometry();
    QRect frame = window->frameGeometry();
    // Before the window manager has framed the window (or where there is none), a title bar's room is kept above it.
    if (frame == client || !frame.contains(client))
        frame = client.adjusted(0, -window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // At a scale above 1 a frame's border of one device pixel is a fraction of the program's pixel, rounded either way
    // depending on where the window stands: a frame that stands one pixel past the area is left where it is, or the
    // window would move by that pixel at every run.
    if (area.adjusted(-1, -1, 1, 1).contains(frame))
        return;
    // Its title bar and menu first, where a window is larger than the screen.
    const QPoint frameTopLeft(within(frame.left(), frame.width(), area.left(), area.right()),
                              within(frame.top(), frame.height(), area.top(), area.bottom()));
    // Placed by its client area, which a window keeps whether or not the frame is known yet.
    window->setGeometry(QRect(frameTopLeft + (client.topLeft() - frame.topLeft()), client.size()));
}
