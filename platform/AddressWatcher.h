// AddressWatcher: polls the machine's own IPv4 address on a timer and reports when it goes online or offline.
#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class AddressWatcher : public QObject {
    Q_OBJECT
public:
    // Answers a host name with the result of its lookup, at once or later.
    using LookupDone = std::function<void(const QHostInfo& info)>;
    using AddressSource = std::function<void(const QString& hostName, LookupDone done)>;

    explicit AddressWatcher(QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);

    bool isOnline() const { return m_isOnline; }
    const QString& address() const { return m_address; }

    // Starts one poll, as a timer tick does; does nothing while the lookup of an earlier poll is still running.
    void poll();
    // The host lookup; by default the system's resolver.
    void setAddressSource(AddressSource source) { m_addressSource = std::move(source); }

Q_SIGNALS:
    // At the end of a poll after which isOnline() differs from before it. A slot must not throw: nothing here would
    // catch it.
    void onlineChanged();

private:
    void finishPoll(const QHostInfo& info);

    QTimer m_timer{this};
    AddressSource m_addressSource;
    QString m_address;
    bool m_enabled = true;
    bool m_isOnline = false;
    bool m_lookupPending = false;
};
