// TWinshoeIPWatch: polls the machine's own IPv4 address on a timer and reports when it goes online or offline.
#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class TWinshoeIPWatch : public QObject {
    Q_OBJECT
public:
    // Answers a host name with the result of its lookup, at once or later.
    using LookupDone = std::function<void(const QHostInfo& info)>;
    using AddressSource = std::function<void(const QString& hostName, LookupDone done)>;

    explicit TWinshoeIPWatch(QObject* parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int WatchInterval() const { return m_timer.interval(); }
    void setWatchInterval(int milliseconds);

    bool IsOnline() const { return m_isOnline; }
    const QString& CurrentIP() const { return m_currentIP; }

    // Raised at the end of a poll after which IsOnline() differs from before it. A plain callback, not a signal,
    // because the handler may throw and an exception must not cross a Qt frame; whatever it throws is discarded.
    std::function<void(TWinshoeIPWatch* sender)> OnStatusChanged;

    // Starts one poll, as a timer tick does; does nothing while the lookup of an earlier poll is still running.
    void poll();
    // The host lookup; by default the system's resolver.
    void setAddressSource(AddressSource source) { m_addressSource = std::move(source); }

private:
    void finishPoll(const QHostInfo& info);
    void raiseStatusChanged();

    QTimer m_timer{this};
    AddressSource m_addressSource;
    QString m_currentIP;
    bool m_enabled = true;
    bool m_isOnline = false;
    bool m_lookupPending = false;
};
