// ServiceClient: the linking service's four requests, each answered with what the service said.
#pragma once

#include "http/HttpClient.h"
#include "service/ServiceUrls.h"

#include <QObject>
#include <QString>
#include <functional>

// The account a request is made for, as the user typed it.
struct Login {
    QString user;
    QString password;
};

enum class LinkOutcome { Linked, UnknownUser, WrongPassword, Refused };
enum class UnlinkOutcome { Unlinked, UnknownUser, WrongPassword, Refused };
enum class AccountUpdateOutcome { Updated, InvalidUser, InvalidPassword, Refused };
enum class RegistrationOutcome { Registered, UserNameNotAlphanumeric, UserNameTaken, NoUserName, NoPassword, Refused };

// Sends each request through the one HTTP client and reads the two-character code at the start of the reply body.
// A request that fails (the service cannot be reached, an HTTP status of 400 or more, or another request still
// waiting) throws HttpError with the text the user is shown, in which the login's password stands as "***" in
// whatever form the text repeats it.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    // Performs one GET request of the URL and appends the reply body to the device; throws HttpError when it fails.
    using Transport = std::function<void(const QString& url, QIODevice& body)>;

    // Its requests go over its own HTTP client.
    explicit ServiceClient(QObject* parent = nullptr);
    // Its requests go to `transport`, which stands for the network and the service: a test's scripted service that
    // answers at once, so that long runs of events cost no sockets.
    explicit ServiceClient(Transport transport, QObject* parent = nullptr);

    LinkOutcome link(const Login& login, ServerType serverType);
    UnlinkOutcome unlink(const Login& login);
    AccountUpdateOutcome updateAccount(const Login& login, const QString& email, const QString& offlineUrl);
    RegistrationOutcome registerAccount(const Login& login, const QString& email);

    // When every request of its own HTTP client ends at the latest, the one under way included (a close that may wait
    // no longer); Forever for no such time.
    void setDeadline(const QDeadlineTimer& deadline) { m_http.setDeadline(deadline); }
    // The address its own HTTP client's requests leave from, which the service records for a link; null for IPv4 from
    // the address the system chooses.
    void setSourceAddress(const QHostAddress& source) { m_http.setSourceAddress(source); }

    // A request is waiting; another one would be refused.
    bool isWaiting() const { return m_waiting; }
    HttpClient& http() { return m_http; }

Q_SIGNALS:
    // A request has begun waiting, or has ended: whatever would start another request or open a window that waits
    // for the user must wait too.
    void waitingChanged(bool waiting);

private:
    HttpClient m_http;
    bool m_waiting = false;
    Transport m_transport; // the one way out, refusing a request while another waits
};
