// The pictures are compiled in as XPM, which QImage draws itself: reading an image file would first have Qt look
// through every image-format plugin installed, a thirtieth of the program's start-up for one 32-pixel icon.
#include "ui/Pictures.h"

#include <QImage>
#include <QPixmap>

namespace {

#include "packaging/icons/org.zabrell.Zabrell-offline.xpm"
#include "packaging/icons/org.zabrell.Zabrell-retrying.xpm"
#include "packaging/icons/org.zabrell.Zabrell-unlinked.xpm"
#include "packaging/icons/org.zabrell.Zabrell.xpm"

QIcon drawn(const char* const xpm[]) {
    return QIcon(QPixmap::fromImage(QImage(xpm)));
}

} // namespace

QIcon programPicture() {
    return drawn(zabrell_xpm);
}

QIcon unlinkedPicture() {
    return drawn(zabrell_unlinked_xpm);
}

QIcon retryingPicture() {
    return drawn(zabrell_retrying_xpm);
}

QIcon offlinePicture() {
    return drawn(zabrell_offline_xpm);
}
