// TrayIcon: the program in the desktop's tray: its state at a glance, the main window's link commands, and a place for
// the window while it is minimised.
#pragma once

#include "service/LinkController.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <array>

class MainWindow;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // What the icon shows; while a request waits, the state it comes from.
    enum class State { Linked, Unlinked, KeepingLink, Offline };

    explicit TrayIcon(MainWindow& mainWindow, QObject* parent = nullptr);

    State state() const { return m_state; }
    QString toolTip() const { return m_icon.toolTip(); }
    QIcon icon() const { return m_icon.icon(); }
    QMenu& menu() { return m_menu; }
    // Shows the icon in the tray.
    void show() { m_icon.show(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();
    void showOrHideWindow();

    MainWindow& m_mainWindow;
    // Made once: the pixmaps drawn from an icon are kept in Qt's pixmap cache under the icon's own key, so a new icon
    // at every change would leave a copy there each time, until the cache is full.
    const std::array<QIcon, 4> m_icons; // by State
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    State m_state = State::Offline;
    LinkState m_settled = LinkState::Unlinked; // the last state that no request was changing
};
