// MainWindow: the main window and the link controller. It links, unlinks, links again when the machine comes back
// online or its address changes, links at start-up and unlinks at close; the link state lives in the enabled flags of
// its two buttons.
#pragma once

#include "service/ServiceClient.h"
#include "session/AutostartEntry.h"
#include "settings/Settings.h"
#include "ui/ProgramWindows.h"

#include <QMainWindow>
#include <memory>
#include <vector>

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `windows` gives the other four windows once they exist; the main window is created first.
    MainWindow(const ProgramParts& parts, const ProgramWindows& windows);
    ~MainWindow() override;

    // The user name and password as typed.
    Login login() const;
    void setLogin(const Login& login);

    // The link controller's states, read from the enabled flags of the two buttons.
    enum class LinkState { Unlinked, Linked, Busy };
    // What the main window shows of the program's state, for the tray.
    struct Status {
        LinkState linkState;
        bool online;
        QString address;
        QString user;
    };
    Status status() const;

    // The window's commands for the tray: each does exactly what its button or menu item does, and is enabled
    // exactly while that is.
    QAction* linkAction() const { return m_linkAction; }
    QAction* unlinkAction() const { return m_unlinkAction; }
    QAction* exitAction() const;

    // Brings the window to the front: shown if hidden, restored if minimised.
    void comeForward();

    // The keys of the settings file in the order in which they are loaded and saved, each with the control it lives in.
    std::vector<Setting> settingsTable();

Q_SIGNALS:
    // The link state, the online state, the address or the user name has changed.
    void statusChanged();
    // The window's first frame is on screen: what that frame does not need can come now.
    void cameOnScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectEvents();

    // The link controller.
    void link();
    void unlink();
    void onOnlineChanged();
    void onRequestWaitingChanged(bool waiting);
    void relinkIfStillDue();
    void linkAtStartup();
    void unlinkAtClose(const Login& typed);

    // The window's life: its first showing and its close.
    void onFirstShow();
    void loadPassword();
    void loadPasswordOnScreen();
    void onClose();

    // The menu's commands.
    void showAccountSetup();
    void showRegistration();
    void showHowTo();
    void showAbout();
    void startAtLogin(bool start);

    ServerType serverType() const;
    void setStatusText(const QString& text);
    void setBusy();
    bool isLinked() const;
    void showAddress();

    std::unique_ptr<Ui::MainWindow> ui;
    ServiceClient& m_service;
    AddressWatcher& m_addressWatcher;
    StoredSettings m_settings;
    MessageLoop& m_messageLoop;
    const ProgramWindows& m_windows;
    const AutostartEntry m_autostart;
    QAction* m_linkAction;
    QAction* m_unlinkAction;
    bool m_shown = false;
    bool m_painted = false;
    bool m_passwordDue = false; // read once the first frame is on screen
    bool m_closeHeld = false;
    bool m_relinkDue = false;
};
