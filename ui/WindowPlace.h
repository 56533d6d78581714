// Where a top-level window is, as the settings file keeps it: its top and left edges.
#pragma once

#include "settings/Settings.h"

class QWidget;

// Whether the platform lets a program place its windows and tell where they are. A Wayland compositor does
// neither: it places every window itself, and a window's position as Qt reports it there means nothing.
bool platformPlacesWindows();

// The window's top and left edges as settings. Where the platform does not place windows, the window is not moved
// and the values read are kept as they were, so that the save writes them back unchanged.
Binding<int> windowTop(QWidget* window);
Binding<int> windowLeft(QWidget* window);
