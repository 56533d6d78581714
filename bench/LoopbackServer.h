// LoopbackServer: a server on 127.0.0.1 (or another address of its namespace), over HTTP or TLS, in a thread of its
// own, that answers every request alike and closes.
#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QHostAddress>
#include <QThread>
#include <chrono>
#include <optional>

class HttpClient;

class Responder;

class LoopbackServer {
public:
    // Every reply is "200 OK" with a body of `bodyBytes` bytes: "10" followed by zero bytes, so that the body reads
    // as the reply code "10" whatever its length. The body is written as the connection drains, 64 KiB at a time,
    // so that the server holds no more of it than that. With `tls`, every connection is TLS with that identity.
    explicit LoopbackServer(qint64 bodyBytes = 2, const std::optional<TlsIdentity>& tls = std::nullopt);
    // Over HTTP with the body "10", on `address`: made while this thread is in another network namespace, the server
    // stays in that one, as a service beyond the machine's gateway.
    explicit LoopbackServer(const QHostAddress& address);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return m_port; }
    // Sets `http` up to reach this server: every host resolves to it at once, on whatever port.
    void attach(HttpClient& http) const;
    // The bytes of the latest request, up to and including its empty line.
    QByteArray lastRequest() const;
    // When the latest request's empty line arrived; the clock's epoch before any did.
    std::chrono::steady_clock::time_point lastArrival() const;
    // The address the latest request came from: the one the service would link.
    QHostAddress lastSource() const;
    // How many requests have arrived whole.
    int requests() const;

private:
    LoopbackServer(qint64 bodyBytes, const std::optional<TlsIdentity>& tls, const QHostAddress& address);

    QHostAddress m_address;
    QThread m_thread;
    Responder* m_responder;
    quint16 m_port = 0;
};
