// The program's windows under test.
#include "Program.h"

#include "Lifecycle.h"
#include "Settings.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>

Program::Program(const QString& configHome, std::shared_ptr<InMemoryCredentialStore> store)
    : store(store ? std::move(store) : std::make_shared<InMemoryCredentialStore>()) {
    if (configHome.isEmpty())
        m_ownConfigHome = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", (m_ownConfigHome ? m_ownConfigHome->path() : configHome).toLocal8Bit());
    Application = TApplication();
    SetUpApplication();
    Application.setMessageRecorder([this](const TApplication::Message& message) {
        messages << message;
        if (whileMessageShows)
            whileMessageShows(message);
    });
    CreateForms();
    service.attach(*Form1->Http);
    Form1->PasswordStore = this->store;
    Form1->IPWatch->setAddressSource([this](const QString&, const TWinshoeIPWatch::LookupDone& done) {
        QHostInfo info;
        info.setAddresses(m_addresses);
        done(info);
    });
}

Program::~Program() {
    DestroyForms();
    Application = TApplication();
}

QString Program::settingsPath() const {
    return settingsFilePath();
}

QByteArray Program::settingsText() const {
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Program::writeSettings(const QByteArray& text) const {
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write the settings file");
}

void Program::start() {
    Form1->show();
}

void Program::poll() {
    Form1->IPWatch->poll();
}

void Program::startLinked() {
    start();
    service.setReplies({FakeService::reply("10")});
    Form1->ConnectBtn->click();
    if (!linked())
        qFatal("the link with reply 10 did not leave the program linked");
}

bool Program::linked() const {
    return !Form1->ConnectBtn->isEnabled() && Form1->DisconnectBtn->isEnabled();
}

bool Program::unlinked() const {
    return Form1->ConnectBtn->isEnabled() && !Form1->DisconnectBtn->isEnabled();
}

bool Program::busy() const {
    return !Form1->ConnectBtn->isEnabled() && !Form1->DisconnectBtn->isEnabled();
}

QString Program::statusText() const {
    return Form1->StatusBar->currentMessage();
}
