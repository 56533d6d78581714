// FakeService: the linking service on a loopback port, over HTTP or TLS, recording each raw request and playing
// scripted raw replies.
#pragma once

#include "http/HttpClient.h"
#include "support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <chrono>
#include <memory>

struct FakeReply {
    QList<QByteArray> chunks;           // written one after another
    std::chrono::milliseconds pause{0}; // before each chunk
    bool close = true;                  // close the connection after the last chunk
    // After the chunks, written again and again for as long as the client reads, instead of closing.
    QByteArray endless{};
};

class FakeService : public QObject {
    Q_OBJECT
public:
    // The service's web host, as the program's requests name it.
    static QString webHost();

    // Over HTTP, as the service's port 80, on `address` (loopback unless said otherwise) and `port` (a free one unless
    // said otherwise).
    explicit FakeService(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Over TLS with the given certificate, as the service's port 443, on `address` and a free port.
    explicit FakeService(const TlsIdentity& identity, const QHostAddress& address = QHostAddress::LocalHost);

    quint16 port() const { return m_server->serverPort(); }

    // Each connection gets the next reply; the last one repeats.
    void setReplies(QList<FakeReply> replies);
    // A complete reply with the given status line and body.
    static FakeReply reply(const QByteArray& body, const QByteArray& statusLine = "HTTP/1.0 200 OK");
    // A reply that sends the client on to `location`, `pause` after the request.
    static FakeReply redirection(const QByteArray& location, std::chrono::milliseconds pause = {});
    // The bytes of the request that the program sends for `path`, with `host` in its "Host" line.
    static QByteArray request(const QByteArray& path, const QByteArray& host = webHost().toUtf8());

    // The raw request bytes of each connection, up to and including the empty line.
    const QList<QByteArray>& requests() const { return m_requests; }
    // The request lines ("GET ... HTTP/1.0") of each connection.
    QList<QByteArray> requestLines() const;
    // The address each request came from: the address the service records for a link.
    const QList<QHostAddress>& requestSources() const { return m_sources; }
    // How many reply bytes have gone out to the network, over all connections.
    qint64 bytesSent() const { return m_bytesSent; }

    // A resolver for HttpClient: the service's host and any name in `alsoHere` are this server (port 80, or 443 over
    // TLS, becomes the server's port; other ports stay); every other name does not resolve.
    HttpClient::Resolver resolver(const QStringList& alsoHere = {}) const;
    // A client set up to reach this service.
    void attach(HttpClient& http, const QStringList& alsoHere = {}) const;
    // A client set up to reach this service on port 80 and `secure` on port 443 of the service's host and of any name
    // in `alsoHere`, trusting the test certificate authority.
    void attachWith(HttpClient& http, const FakeService& secure, const QStringList& alsoHere = {}) const;

Q_SIGNALS:
    // A whole request has arrived; its reply has not been written yet.
    void requestReceived(int index);

private:
    FakeService(std::unique_ptr<QTcpServer> server, quint16 servicePort, const QHostAddress& address, quint16 port);
    void serve(QTcpSocket* socket);
    void play(QTcpSocket* socket, const FakeReply& reply, qsizetype chunk);
    static void stream(QTcpSocket* socket, const QByteArray& bytes);

    std::unique_ptr<QTcpServer> m_server;
    quint16 m_servicePort; // the port that the service's URLs mean: 80, or 443 over TLS
    QList<FakeReply> m_replies;
    QList<QByteArray> m_requests;
    QList<QHostAddress> m_sources;
    qint64 m_bytesSent = 0;
};
