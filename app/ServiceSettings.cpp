// Reading the settings file through the window's own table of keys.
#include "app/ServiceSettings.h"

#include "service/LinkFamily.h"
#include "settings/Settings.h"

ServiceSettings ServiceSettings::load(CredentialStore& passwordStore) {
    // The window's defaults; the keys a service has no use for are read into places of their own and dropped.
    int top = 262, left = 278;
    QString password, email, offlineUrl;
    bool linkOnStartup = false, rememberPassword = false, httpServer = true, ftpServer = false;
    ServiceSettings settings;
    StoredSettings(passwordStore)
        .loadFile(settingsTable({
                      .top = boundTo(top),
                      .left = boundTo(left),
                      .username = boundTo(settings.username),
                      .password = {boundTo(password), [] { return false; }},
                      .linkOnStartup = boundTo(linkOnStartup),
                      .unlinkOnClose = boundTo(settings.unlinkOnClose),
                      .rememberPassword = boundTo(rememberPassword),
                      // The pair of radio buttons: setting one on turns the other off.
                      .httpServer = {[&] { return httpServer; },
                                     [&](bool on) {
                                         httpServer = on;
                                         ftpServer = ftpServer && !on;
                                     }},
                      .ftpServer = {[&] { return ftpServer; },
                                    [&](bool on) {
                                        ftpServer = on;
                                        httpServer = httpServer && !on;
                                    }},
                      .email = boundTo(email),
                      .offlineUrl = boundTo(offlineUrl),
                      .forwardPort = boundTo(settings.forwardPort),
                      .linkOver = {[&] { return linkOverText(settings.linkOver); },
                                   [&](const QString& text) { settings.linkOver = linkOverFromText(text); }},
                  }),
                  settingsFilePath());
    // "ftp" with FTP Server chosen, and also with neither, as the window sends it.
    settings.serverType = httpServer ? ServerType::Http : ServerType::Ftp;
    return settings;
}
