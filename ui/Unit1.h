// The main window: the link controller, the menu, and the program's one HTTP client and address watcher.
#pragma once

#include "CredentialStore.h"
#include "ReplyCode.h"
#include "Settings.h"
#include "THttpCli.h"
#include "TWinshoeIPWatch.h"
#include "ui_Unit1.h"

#include <QMainWindow>
#include <memory>

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    THttpCli* Http;
    TWinshoeIPWatch* IPWatch;
    // The first bytes of the latest reply; every request of the program, the dialogs' included, leaves its code here.
    ReplyCodeBuffer ReplyCode;

    // Where the remembered password is kept: the desktop's credential store.
    std::shared_ptr<CredentialStore> PasswordStore;

    // Performs the request of Http's URL into ReplyCode; throws EHttpException when the request fails.
    void FetchReplyCode();
    // The settings file into the controls, and back; SaveSettings throws EIniFileError when a key cannot be written.
    void LoadSettings();
    void SaveSettings();

    void ConnectBtnClick(QObject* Sender);
    void DisconnectBtnClick(QObject* Sender);
    void IPWatchStatusChanged(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void SetupClick(QObject* Sender);
    void Register1Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void HowTo1Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectEvents();
    std::vector<Setting> settingsTable();
    void setStatusText(const QString& text);
    void setBusy();
    bool isLinked() const;
    void showAddress();
    void linkAtStartup();
    void unlinkAtClose(const QString& password);

    bool m_shown = false;
};

extern TForm1* Form1;
