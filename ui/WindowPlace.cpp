// The window's place as settings, on platforms that place windows and on those that do not.
#include "ui/WindowPlace.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

namespace {

// One edge of the window: the property that keeps its value where the platform cannot take it, how to read the edge
// and where the window goes when the edge is set.
struct Edge {
    const char* keptAs;
    int (QWidget::*read)() const;
    QPoint (*moved)(QPoint place, int value);
};

Binding<int> edgeBinding(QWidget* window, const Edge& edge) {
    if (platformPlacesWindows())
        return {[window, edge] { return (window->*edge.read)(); },
                [window, edge](int value) { window->move(edge.moved(window->pos(), value)); }};
    // Kept on the window itself from the load to the save: the table of settings is made anew for each.
    return {[window, edge] {
                const QVariant kept = window->property(edge.keptAs);
                return kept.isValid() ? kept.toInt() : (window->*edge.read)();
            },
            [window, edge](int value) { window->setProperty(edge.keptAs, value); }};
}

} // namespace

bool platformPlacesWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Binding<int> windowTop(QWidget* window) {
    return edgeBinding(window, {"keptTop", &QWidget::y, [](QPoint place, int top) { return QPoint(place.x(), top); }});
}

Binding<int> windowLeft(QWidget* window) {
    return edgeBinding(window,
                       {"keptLeft", &QWidget::x, [](QPoint place, int left) { return QPoint(left, place.y()); }});
}
