// ServiceSettings: the settings of the window's file as the program without a desktop uses them: read, never written.
#pragma once

#include "network/AddressWatcher.h"
#include "service/ServiceClient.h"

#include <QString>

class CredentialStore;

struct ServiceSettings {
    QString username;
    bool unlinkOnClose = false;
    ServerType serverType = ServerType::Http;
    bool forwardPort = false;
    LinkOver linkOver = LinkOver::Automatic;

    // The settings file's values, each at the window's default where the file has none. `passwordStore` is not read.
    static ServiceSettings load(CredentialStore& passwordStore);
};
