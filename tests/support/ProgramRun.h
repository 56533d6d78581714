// ProgramRun: the real program (ZABRELL_PROGRAM), started as a user without a desktop starts it: no display, no session
// bus, settings and runtime folders of its own; its log read as it writes it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ProgramRun {
public:
    // How long the program may take to start, link and log it, on a busy machine and under the sanitizers.
    static constexpr int StartBound = 20'000;

    // The settings folder is `home`/config, the runtime folder `home`/runtime; an empty value in `extra` unsets the
    // variable.
    ProgramRun(const QTemporaryDir& home, const QStringList& arguments, const QProcessEnvironment& extra = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    // Everything it wrote to standard error so far, as lines.
    QStringList log();
    bool logged(const QString& line) { return log().contains(line); }
    bool loggedStart(const QString& start);
    // Waits for it to end, with this test's service answering meanwhile; its exit status, or -1 when it did not end
    // normally in time.
    int finished(int bound = StartBound);

private:
    QProcess m_process;
    QString m_log;
};
