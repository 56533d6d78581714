// The program's pictures: its icon, which every window shows, and the tray's pictures of the other link states.
#pragma once

#include <QIcon>

QIcon programPicture(); // also the tray's picture of a linked server
QIcon unlinkedPicture();
QIcon retryingPicture();
QIcon offlinePicture();
