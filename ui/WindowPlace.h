// Where a top-level window is, as the settings file keeps it: its top and left edges.
#pragma once

#include "settings/Settings.h"

class QWidget;

// Whether the platform lets a program place its windows and tell where they are. A Wayland compositor does
// neither: it places every window itself, and a window's position as Qt reports it there means nothing.
bool platformPlacesWindows();

// The window's top and left edges as settings: those of its client area, which a window shown in the place it was
// given keeps whatever frame the desktop draws around it. Where the platform does not place windows, the window is not
// moved and the values read are kept as they were, so that the save writes them back unchanged.
Binding<int> windowTop(QWidget* window);
Binding<int> windowLeft(QWidget* window);

// Moves a window, frame and all, within the available area of the screen it is on (or of its screen, when it is on
// none): a place saved on a screen that has gone, or a window taller than the screen at a larger scale. One larger
// than the area keeps its title bar and menu within it. Before the window manager has framed the window, a title bar
// is allowed for: so that it is on screen from its first frame, and again once the frame is known.
void keepOnScreen(QWidget* window);
