// The real program, run as a user without a desktop runs it.
#include "support/ProgramRun.h"

#include <QRegularExpression>
#include <QtCore/qtestsupport_core.h>

ProgramRun::ProgramRun(const QTemporaryDir& home, const QStringList& arguments, const QProcessEnvironment& extra) {
    // Starts out empty instead of from the test's own environment, so variables such as DISPLAY
    // reach the program only through `extra`.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // Nothing here creates a socket at this path, so a connection to the session bus finds no
    // listener.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-session-bus")));
    for (const QString& variable : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
        if (qEnvironmentVariableIsSet(qPrintable(variable)))
            environment.insert(variable, qEnvironmentVariable(qPrintable(variable)));
    }
    // An empty value in `extra` unsets the variable, as cron, su and sudo leave the session's out.
    for (const QString& variable : extra.keys()) {
        // Applied last, so `extra` wins over the values above: an empty HOME in it removes the
        // HOME just set.
        if (extra.value(variable).isEmpty())
            environment.remove(variable);
        else
            environment.insert(variable, extra.value(variable));
    }
    m_process.setProcessEnvironment(environment);
    m_process.start(qEnvironmentVariable("ZABRELL_PROGRAM"), arguments);
}

ProgramRun::~ProgramRun() {
    if (m_process.state() != QProcess::NotRunning) {
        // Waiting after the kill keeps the process from outliving this object and still using the
        // folders under `home`.
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList ProgramRun::log() {
    // Reading drains the pipe, so the text is gathered in m_log and split anew each time. The last
    // line may still be incomplete.
    m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Escaping makes `start` literal text, so a "(" or "." in it matches only itself.
bool ProgramRun::loggedStart(const QString& start) {
    return !log().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start))).isEmpty();
}

// Waits through the event loop, as the blocking waitForFinished() would stop a service in this
// thread from answering. A crash gives -1, like a timeout.
int ProgramRun::finished(int bound) {
    if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, bound) ||
        m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}
