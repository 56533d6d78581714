// MainWindow: the main window and the link controller. It links, unlinks, links again when the machine comes back
// online or its address changes, links at start-up and unlinks at close; the link state lives in the enabled flags of
// its two buttons.
#pragma once

#include "service/ServiceClient.h"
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

    // The keys of the settings file in the order in which they are loaded and saved, each with the control it lives in.
    std::vector<Setting> settingsTable();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectEvents();

    // The link controller.
    void link();
    void unlink();
    void onOnlineChanged();
    void linkAtStartup();
    void unlinkAtClose(const Login& typed);

    // The window's life: its first showing and its close.
    void onFirstShow();
    void onClose();

    // The menu's commands.
    void showAccountSetup();
    void showRegistration();
    void showHowTo();
    void showAbout();

    ServerType serverType() const;
    void setStatusText(const QString& text);
    void setBusy();
    bool isLinked() const;
    void showAddress();

    std::unique_ptr<Ui::MainWindow> ui;
    ServiceClient& m_service;
    AddressWatcher& m_addressWatcher;
    CredentialStore& m_passwordStore;
    MessageLoop& m_messageLoop;
    const ProgramWindows& m_windows;
    bool m_shown = false;
};
