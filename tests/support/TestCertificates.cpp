// Making the test certificate authority and its server certificates with the openssl command.
#include "support/TestCertificates.h"

#include "service/ServiceDomain.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace {

// "openssl ca" issues the expired certificate, as it alone takes dates in the past; it wants a database to record it.
const QByteArray AuthorityConfig = "[ca]\n"
                                   "default_ca = test\n"
                                   "[test]\n"
                                   "database = index.txt\n"
                                   "new_certs_dir = .\n"
                                   "serial = serial\n"
                                   "default_md = sha256\n"
                                   "policy = any\n"
                                   "copy_extensions = copy\n"
                                   "[any]\n"
                                   "commonName = supplied\n";

// The name in the good, expired and self-signed certificates, so that a client asking for the
// service's web host can object only to the dates or the issuer, not to the name.
QString webHost() {
    return QStringLiteral("www.") + ServiceDomain;
}

// The arguments of a command written as one line; none of them holds a blank.
QStringList words(const QString& line) {
    // Skipping empty parts lets option strings that begin with a blank be joined to a command.
    // There is no quoting: a value with a blank in it would reach openssl as two arguments.
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString subjectFor(const QString& host) {
    // Begins with a blank so that it can be appended to a command. The name goes into
    // subjectAltName as well as CN, since TLS clients match host names against the alternative
    // names.
    return QStringLiteral(" -subj /CN=%1 -addext subjectAltName=DNS:%1").arg(host);
}

// A certificate for an address names it as an IP address, which a client matches against the address it asked for.
QString subjectForAddress(const QString& address) {
    return QStringLiteral(" -subj /CN=%1 -addext subjectAltName=IP:%1").arg(address);
}

// Empty contents count as written, since 0 bytes are asked for and 0 reported; index.txt is made
// that way.
void write(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

QSslConfiguration TlsIdentity::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The server requests no certificate from its clients, so a client without one can still
    // complete the handshake.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

const TestCertificates& TestCertificates::instance() {
    // The static object lives until the process exits, and its temporary folder with it, so the
    // path from authorityPath() stays usable throughout the run.
    static const TestCertificates certificates;
    return certificates;
}

// P-256 keys, which are made at once where RSA keys would take a noticeable time; one server key for every
// certificate.
TestCertificates::TestCertificates() {
    // -nodes leaves the keys unencrypted, so neither openssl nor QSslKey needs a passphrase.
    const QString newKey = QStringLiteral(" -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes");
    // The authority comes first, as the issuing commands below read ca.pem and ca.key. CA:TRUE and
    // keyCertSign are what let a client accept it as an issuer.
    openssl(QStringLiteral("req -x509 -keyout ca.key -out ca.pem -days 2 -subj /CN=Zabrell-Test-Authority"
                           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") +
            newKey);
    // This request also creates server.key, which the later requests and the self-signed
    // certificate reuse, so it has to run before them.
    openssl(QStringLiteral("req -new -keyout server.key -out host.csr") + newKey + subjectFor(webHost()));
    openssl(QStringLiteral("req -new -key server.key -out other.csr") +
            subjectFor(QStringLiteral("elsewhere.example")));
    openssl(QStringLiteral("req -new -key server.key -out ipv6-loopback.csr") +
            subjectForAddress(QStringLiteral("::1")));

    // Without -copy_extensions the request's subjectAltName would be dropped and the certificate
    // would name no host. %1 is the request and %2 the certificate made from it.
    const QString issue = QStringLiteral("x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                                         " -copy_extensions copy -in %1 -out %2");
    openssl(issue.arg(QStringLiteral("host.csr"), QStringLiteral("good.pem")));
    openssl(issue.arg(QStringLiteral("other.csr"), QStringLiteral("wrong-host.pem")));
    openssl(issue.arg(QStringLiteral("ipv6-loopback.csr"), QStringLiteral("ipv6-loopback.pem")));
    // The configuration names its files relative to the folder openssl runs in. All three files
    // must be there before "openssl ca" runs.
    write(path(QStringLiteral("ca.cnf")), AuthorityConfig);
    write(path(QStringLiteral("index.txt")), {});
    write(path(QStringLiteral("serial")), "1000\n");
    // Made from the same request as good.pem, so the dates are what a client can object to: valid
    // for one day, from 1 to 2 January 2020. -batch keeps openssl from asking for confirmation.
    openssl(QStringLiteral("ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -notext -in host.csr"
                           " -startdate 20200101000000Z -enddate 20200102000000Z -out expired.pem"));
    openssl(QStringLiteral("req -x509 -key server.key -days 2 -out self-signed.pem") + subjectFor(webHost()));

    m_authority = QSslCertificate(read(path(QStringLiteral("ca.pem"))));
    m_key = QSslKey(read(path(QStringLiteral("server.key"))), QSsl::Ec);
    // Qt reports unreadable PEM data as a null object, not as an error, so it is checked here
    // before a test meets it as a puzzling handshake failure.
    if (m_authority.isNull() || m_key.isNull())
        qFatal("Qt cannot read the test certificate authority or the server key");
}

TlsIdentity TestCertificates::identity(Kind kind) const {
    // The last branch takes whatever the others do not, so a new Kind without a branch of its own
    // would get the self-signed certificate.
    const QString file = kind == Kind::Good           ? QStringLiteral("good.pem")
                         : kind == Kind::WrongHost    ? QStringLiteral("wrong-host.pem")
                         : kind == Kind::Expired      ? QStringLiteral("expired.pem")
                         : kind == Kind::Ipv6Loopback ? QStringLiteral("ipv6-loopback.pem")
                                                      : QStringLiteral("self-signed.pem");
    // One key fits every certificate, because all the requests were made with server.key.
    return {QSslCertificate(read(path(file))), m_key};
}

QString TestCertificates::authorityPath() const {
    return path(QStringLiteral("ca.pem"));
}

void TestCertificates::openssl(const QString& command) const {
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    // openssl explains its failures on standard error; merging the channels puts that text into
    // the fatal message below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), words(command));
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("openssl %s failed: %s %s", qPrintable(command), qPrintable(process.errorString()),
               process.readAll().constData());
}

QString TestCertificates::path(const QString& name) const {
    return m_dir.filePath(name);
}
