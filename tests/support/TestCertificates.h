// TestCertificates: a certificate authority made for this run alone, and the server certificates the TLS tests meet,
// written by the openssl command in a temporary folder.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// What a TLS server presents: its certificate and the key that goes with it.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;

    // A server's TLS configuration that presents this identity and asks clients for none.
    QSslConfiguration serverConfiguration() const;
};

class TestCertificates {
public:
    enum class Kind {
        Good,         // for the service's web host, issued by the authority, valid now
        WrongHost,    // issued by the authority, valid now, for another host name
        Expired,      // for the service's web host, issued by the authority, valid in 2020 only
        SelfSigned,   // for the service's web host, signed by its own key: nobody vouches for it
        Ipv6Loopback, // for the address ::1 (an IP address among its alternative names), issued by the authority
    };

    // Made on first use, once a process; a failure of openssl ends the process with its output.
    static const TestCertificates& instance();

    // The authority's certificate, which a client under test is told to trust.
    const QSslCertificate& authority() const { return m_authority; }
    TlsIdentity identity(Kind kind) const;
    // The authority's certificate as a PEM file, for tools that read files.
    QString authorityPath() const;

private:
    TestCertificates();
    // Runs "openssl" with the words of `command` in the folder.
    void openssl(const QString& command) const;
    QString path(const QString& name) const;

    QTemporaryDir m_dir;
    QSslCertificate m_authority;
    QSslKey m_key;
};
