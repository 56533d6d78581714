// MainWindow: the main window. It shows the link controller's state in its two buttons, its caption, the status bar
// and the public link, drives it with the user's commands, the machine's address and the link at start-up and unlink
// at close, and saves and loads the settings.
#pragma once

#include "network/FirewallPinhole.h"
#include "network/PortForwarding.h"
#include "network/RouterWatcher.h"
#include "service/CloseWait.h"
#include "service/LinkCommands.h"
#include "service/LinkController.h"
#include "service/ServerForwarding.h"
#include "service/ServiceClient.h"
#include "session/AutostartEntry.h"
#include "settings/Settings.h"
#include "ui/ProgramWindows.h"

#include <QMainWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, private LinkPresenter {
    Q_OBJECT
public:
    // `windows` gives the other four windows once they exist; the main window is created first.
    MainWindow(const ProgramParts& parts, ProgramWindows& windows);
    ~MainWindow() override;

    // The user name and password as typed.
    Login login() const;
    void setLogin(const Login& login);

    // What the main window shows of the program's state, for the tray.
    struct Status {
        LinkState linkState;
        bool online;
        QString address; // the local one, with the family when it is IPv6
        QString user;
        QString keptLinkFailure; // why the link last kept failed, and when it is tried again
        QString seenAddress;     // the address the Internet sees, in words
        QString forwarding;      // what comes of Forward Port On Router; empty while it is off or unlinked
    };
    Status status() const;

    // The window's commands for the tray: each does exactly what its button or menu item does, and is enabled
    // exactly while that is.
    QAction* linkAction() const { return m_linkAction; }
    QAction* unlinkAction() const { return m_unlinkAction; }
    QAction* exitAction() const;

    // Brings the window to the front: shown if hidden, restored if minimised.
    void comeForward();
    // Carries out a command of a script (`zabrell --link`, say) that reached the running program, as the user's own
    // command; the answer comes once its outcome is known.
    void answerCommand(const QByteArray& command, const LinkCommands::Answer& answer);

    // The keys of the settings file in the order in which they are loaded and saved, each with the control it lives in.
    std::vector<Setting> settingsTable();

Q_SIGNALS:
    // The link state, the online state, the address, the user name or the router's forwarding has changed.
    void statusChanged();
    // The window's first frame is on screen: what that frame does not need can come now.
    void cameOnScreen();
    // A close has begun (true), or was refused and the program runs on (false).
    void closingChanged(bool closing);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectEvents();

    // The link controller's work, run as an event handler that sends a request.
    void runLinkWork(const std::function<void()>& work);
    void onRequestWaitingChanged(bool waiting);
    void linkAtStartup();
    void unlinkAtClose(const Login& typed);
    void showLinkState();

    // What the link controller's work shows.
    void requestStarted(LinkAction action) override;
    void linked() override;
    void unlinked() override;
    void refused(LinkAction action, Refusal refusal) override;
    void tellRefusal(LinkAction action, Refusal refusal) override;
    void keepingLink(const QString& failure, std::chrono::milliseconds retryIn) override;
    void linkAbandoned(const std::exception& failure) override;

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
    void showAddress();
    void showReach();

    std::unique_ptr<Ui::MainWindow> ui;
    ServiceClient& m_service;
    AddressWatcher& m_addressWatcher;
    RouterWatcher& m_routerWatcher;
    StoredSettings m_settings;
    MessageLoop& m_messageLoop;
    ProgramWindows& m_windows;
    const AutostartEntry m_autostart;
    QAction* m_linkAction;
    QAction* m_unlinkAction;
    LinkController m_link;
    PortForwarding m_portForwarding;
    FirewallPinhole m_pinhole;
    ServerForwarding m_forwarding;
    LinkCommands m_commands;
    CloseWait m_closeWait;
    QString m_keptLinkFailure;
    bool m_shown = false;
    bool m_painted = false;
    bool m_passwordDue = false;     // read once the first frame is on screen
    bool m_passwordPending = false; // until then the link commands wait for it
    bool m_closeHeld = false;
};
