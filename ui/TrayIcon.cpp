// The tray icon: its picture and tooltip follow the main window's state; its menu holds the window's own commands.
#include "ui/TrayIcon.h"

#include "ui/MainWindow.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QTimer>

namespace {

// Mirrors the main window in the tray. Each statusChanged signal runs update(), which reduces the
// window's status to one of four states and sets the picture and tooltip. In the other direction,
// a click shows or hides the window, the menu offers the window's own actions, and an event filter
// hides the window after it is minimised. m_settled carries the last link state outside a request
// from one update to the next.
QIcon pictureOf(TrayIcon::State state) {
    switch (state) {
    case TrayIcon::State::Linked:
        return programPicture();
    case TrayIcon::State::Unlinked:
        return unlinkedPicture();
    case TrayIcon::State::KeepingLink:
        return retryingPicture();
    case TrayIcon::State::Offline:
        break;
    }
    return offlinePicture();
}

QString nameOf(TrayIcon::State state) {
    switch (state) {
    case TrayIcon::State::Linked:
        return QStringLiteral("Linked");
    case TrayIcon::State::Unlinked:
        return QStringLiteral("Unlinked");
    case TrayIcon::State::KeepingLink:
        return QStringLiteral("Linking again");
    case TrayIcon::State::Offline:
        break;
    }
    return QStringLiteral("Offline");
}

} // namespace

TrayIcon::TrayIcon(MainWindow& mainWindow, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_icons{pictureOf(State::Linked), pictureOf(State::Unlinked), pictureOf(State::KeepingLink),
              pictureOf(State::Offline)} {
    QAction* showWindow = m_menu.addAction(QStringLiteral("Show Zabrell"));
    showWindow->setObjectName(QStringLiteral("showAction"));
    connect(showWindow, &QAction::triggered, &m_mainWindow, &MainWindow::comeForward);
    m_menu.addSeparator();
    // The window's own action rather than a copy, so its text, enabled flag and handler are the
    // same in both places.
    m_menu.addAction(m_mainWindow.linkAction());
    m_menu.addAction(m_mainWindow.unlinkAction());
    m_menu.addSeparator();
    m_menu.addAction(m_mainWindow.exitAction());
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showOrHideWindow();
    });
    connect(&m_mainWindow, &MainWindow::statusChanged, this, &TrayIcon::update);
    m_mainWindow.installEventFilter(this);
    update();
}

// Minimised, the window goes to the tray; it comes back from there.
bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_mainWindow && event->type() == QEvent::WindowStateChange && m_mainWindow.isMinimized())
        QTimer::singleShot(0, &m_mainWindow, &QWidget::hide); // once the window manager has done minimising it
    return QObject::eventFilter(watched, event);
}

void TrayIcon::showOrHideWindow() {
    // Qt counts a minimised window as visible, so isVisible() alone would hide it here instead of
    // bringing it back.
    if (m_mainWindow.isVisible() && !m_mainWindow.isMinimized())
        m_mainWindow.hide();
    else
        m_mainWindow.comeForward();
}

void TrayIcon::update() {
    const MainWindow::Status status = m_mainWindow.status();
    // A request under way leaves the picture as it was, rather than flickering between states.
    if (status.linkState != LinkState::Linking && status.linkState != LinkState::Unlinking)
        m_settled = status.linkState;
    // Offline outranks the link state: a link in Keeping while the machine is offline gets the
    // offline picture, though the headline below still gives the kept link's failure. A request
    // that starts from Linked leaves m_settled at Linked, so the picture stays.
    const State state = !status.online                    ? State::Offline
                        : m_settled == LinkState::Linked  ? State::Linked
                        : m_settled == LinkState::Keeping ? State::KeepingLink
                                                          : State::Unlinked;
    // m_state starts as Offline, so without the null check a first update that yields Offline
    // would leave the icon with no picture.
    if (state != m_state || m_icon.icon().isNull()) {
        m_state = state;
        // Relies on m_icons being filled in enum order: KeepingLink is 2 and finds the third icon.
        m_icon.setIcon(m_icons.at(static_cast<std::size_t>(state)));
    }
    const QString headline = m_settled == LinkState::Keeping ? status.keptLinkFailure : nameOf(state);
    // The four values go in through one arg() call, so a username that contains "%3" is not itself
    // filled in.
    QString toolTip = QStringLiteral("Zabrell: %1\nUsername: %2\nLocal IP: %3\nPublic IP: %4")
                          .arg(headline, status.user.isEmpty() ? QStringLiteral("(none)") : status.user,
                               status.online ? status.address : QStringLiteral("[Offline]"),
                               status.online ? status.seenAddress : QStringLiteral("[Offline]"));
    if (!status.forwarding.isEmpty())
        toolTip += QLatin1Char('\n') + status.forwarding.at(0).toUpper() + status.forwarding.mid(1);
    m_icon.setToolTip(toolTip);
}
