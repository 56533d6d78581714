// The program on the desktop: starting at login, the tray icon, and a clean end when the session ends or a signal
// comes.
#include "session/AutostartEntry.h"
#include "session/TerminationSignals.h"
#include "support/Program.h"
#include "ui/AccountSetupDialog.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/wait.h>

Q_DECLARE_METATYPE(TrayIcon::State)

namespace {

// Run with this switch, the test program links, then ends at SIGTERM with an unlink at close that never gets an answer.
constexpr char WaitForUnlinkSwitch[] = "--unlink-without-answer";

QString validationProblems(const QString& entry) {
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    if (!validate.waitForFinished())
        return QStringLiteral("desktop-file-validate did not run");
    return validate.exitCode() == 0 ? QString() : QString::fromUtf8(validate.readAll());
}

QString execLine(const QString& entry) {
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// The child: a linked program whose unlink at close waits for an answer that never comes.
int unlinkWithoutAnswer(const QString& configHome) {
    Program program(configHome);
    TerminationSignals signals;
    program.windows.closeOnSessionEnd(signals);
    program.startLinked();
    program.main.unlinkOnCloseCheck->setChecked(true);
    program.service.setReplies({FakeReply{{"HTTP/1.0 200 OK\r\n\r\n"}, std::chrono::hours(1), false}});
    std::puts("linked");
    std::fflush(stdout);
    return QCoreApplication::exec(); // until a signal ends it
}

// Whether an icon shows, pixel for pixel, the picture the package installs for the desktop under that name.
bool showsInstalledIcon(const QIcon& icon, const QString& name) {
    const QImage installed = QImage(QStringLiteral(ZABRELL_ICONS_DIR "/") + name + QStringLiteral(".png"))
                                 .convertToFormat(QImage::Format_ARGB32);
    const QImage shown = icon.pixmap(installed.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    if (installed.isNull() || shown != installed) {
        qWarning("the icon is not %s.png", qPrintable(name));
        return false;
    }
    return true;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void execValue_data();
    void execValue();
    void autostartEntryIsWrittenValidAndRemoved();
    void awkwardPathsStartFromTheEntry_data();
    void awkwardPathsStartFromTheEntry();
    void pathNoEntryCanHoldIsRefused();
    void startAtLoginFollowsTheEntry();
    void trayFollowsTheWindow_data();
    void trayFollowsTheWindow();
    void trayShowsAKeptLink();
    void trayPicturesAreMadeOnce();
    void trayMenuDoesWhatTheWindowDoes();
    void minimisingHidesToTheTray();
    void statusTextSurvivesTheMenus();
    void sessionEndClosesAsTheWindowDoes_data();
    void sessionEndClosesAsTheWindowDoes();
    void secondSignalEndsAtOnce();
    void signalWithABoxOpenEnds_data();
    void signalWithABoxOpenEnds();
};

void DesktopTest::execValue_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("exec");
    QTest::newRow("installed command") << "zabrell"
                                       << "zabrell";
    QTest::newRow("plain path") << "/opt/zabrell/bin/zabrell"
                                << "/opt/zabrell/bin/zabrell";
    QTest::newRow("space") << "/home/jo/My Programs/zabrell"
                           << "\"/home/jo/My Programs/zabrell\"";
    QTest::newRow("quote, dollar, backquote, backslash") << "/x/a\"b$c`d\\e"
                                                         << "\"/x/a\\\"b\\$c\\`d\\\\e\"";
    QTest::newRow("tab") << "/x/a\tb"
                         << "\"/x/a\tb\"";
    // Started by the shell: GLib would look for "/x/100%%/zabrell" before it undoes the "%%".
    QTest::newRow("percent") << "/x/100%/zabrell"
                             << "/bin/sh -c \"exec \\\"\\$0\\\"\" /x/100%%/zabrell";
}

void DesktopTest::execValue() {
    QFETCH(QString, command);
    QFETCH(QString, exec);
    QCOMPARE(AutostartEntry::execValue(command), exec);
}

void DesktopTest::autostartEntryIsWrittenValidAndRemoved() {
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    const AutostartEntry entry({QStringLiteral("org.zabrell.Zabrell.desktop"), QStringLiteral("Zabrell"),
                                QStringLiteral("A comment"), QStringLiteral("org.zabrell.Zabrell"),
                                QStringLiteral("/home/jo/My Programs/zabrell")});
    QCOMPARE(entry.path(), configHome.path() + QStringLiteral("/autostart/org.zabrell.Zabrell.desktop"));
    QVERIFY(!entry.exists());
    entry.create();
    QVERIFY(entry.exists());
    QCOMPARE(validationProblems(entry.path()), QString());
    QCOMPARE(execLine(entry.path()), QStringLiteral("\"/home/jo/My Programs/zabrell\""));
    entry.remove();
    QVERIFY(!entry.exists());
    entry.remove(); // nothing there: nothing to do

    QTemporaryDir spoilt;
    qputenv("XDG_CONFIG_HOME", spoilt.path().toLocal8Bit());
    QVERIFY(QFile(spoilt.filePath(QStringLiteral("autostart"))).open(QIODevice::WriteOnly)); // a file, not a folder
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, entry.create());
}

// What the desktop's loaders make of the entry for a program at an awkward path: desktop-file-validate finds nothing
// wrong with it, and GLib's `gio launch` starts the program (a script that leaves a mark).
void DesktopTest::awkwardPathsStartFromTheEntry_data() {
    QTest::addColumn<QString>("folder"); // where the program is, under a scratch folder
    QTest::newRow("space") << "My Programs";
    QTest::newRow("quotes") << "say \"hi\" 'there'";
    QTest::newRow("backslash") << "back\\slash\\";
    QTest::newRow("dollar and backquote") << "$HOME `id`";
    QTest::newRow("percent") << "100%";
    QTest::newRow("percent, field code, equals sign") << "100%f a=b";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("line breaks") << "a\nb\rc";
    QTest::newRow("non-ASCII name") << QStringLiteral("Z\u00E4brell \u65E5\u672C");
    QTest::newRow("shell and glob characters") << "a;b|c&d<e>f(g)h*i?j~k#l";
}

void DesktopTest::awkwardPathsStartFromTheEntry() {
    QFETCH(QString, folder);
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString marker = scratch.filePath(QStringLiteral("started"));
    const QString program = scratch.filePath(folder) + QStringLiteral("/zabrell");
    QVERIFY(QDir().mkpath(scratch.filePath(folder)));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n: > '" + QFile::encodeName(marker) + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const AutostartEntry entry({QStringLiteral("org.zabrell.Zabrell.desktop"), QStringLiteral("Zabrell"),
                                QStringLiteral("A comment"), QStringLiteral("org.zabrell.Zabrell"), program});

    entry.create();
    QCOMPARE(validationProblems(entry.path()), QString());
    QProcess launch;
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry.path()});
    QVERIFY2(launch.waitForFinished(), "gio did not run (package libglib2.0-bin)");
    QVERIFY2(launch.exitCode() == 0, launch.readAll().constData());
    QTRY_VERIFY(QFile::exists(marker));
}

// A path that no entry can hold is refused with a message, and the entry that is there stays as it was.
void DesktopTest::pathNoEntryCanHoldIsRefused() {
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    const auto entryFor = [](const QString& command) {
        return AutostartEntry(
            {QStringLiteral("org.zabrell.Zabrell.desktop"), QStringLiteral("Zabrell"), {}, {}, command});
    };
    entryFor(QStringLiteral("/opt/zabrell")).create();
    const QString before = execLine(entryFor({}).path());
    for (const QString& command : {QStringLiteral("/opt/a\x01b/zabrell"), QStringLiteral("/opt/a\x7f/zabrell")}) {
        try {
            entryFor(command).create();
            QFAIL("an entry was written");
        } catch (const std::runtime_error& refusal) {
            QCOMPARE(refusal.what(), "Unable to start at login: the program's path holds a control character");
        }
        QCOMPARE(execLine(entryFor({}).path()), before);
    }
}

// "Start At Login" writes the entry for this very program and removes it; the menu shows what is there when it opens.
void DesktopTest::startAtLoginFollowsTheEntry() {
    Program program;
    program.start();
    QAction* startAtLogin = program.main.window->findChild<QAction*>(QStringLiteral("startAtLoginAction"));
    QVERIFY(startAtLogin);
    auto* fileMenu = program.main.window->findChild<QMenu*>(QStringLiteral("fileMenu"));
    QCOMPARE(fileMenu->actions().indexOf(startAtLogin) + 1, fileMenu->actions().indexOf(program.main.exitAction));
    const QString entry =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/org.zabrell.Zabrell.desktop");

    startAtLogin->trigger();
    QVERIFY(startAtLogin->isChecked());
    QCOMPARE(validationProblems(entry), QString());
    QCOMPARE(execLine(entry), AutostartEntry::execValue(QCoreApplication::applicationFilePath()));
    QVERIFY(!program.settingsText().contains("Autostart"));

    QVERIFY(QFile::remove(entry)); // removed behind the program's back
    Q_EMIT fileMenu->aboutToShow();
    QVERIFY(!startAtLogin->isChecked());
    startAtLogin->trigger();
    QVERIFY(QFile::exists(entry));
    startAtLogin->trigger();
    QVERIFY(!startAtLogin->isChecked());
    QVERIFY(!QFile::exists(entry));
    QVERIFY(program.messages.isEmpty());
}

void DesktopTest::trayFollowsTheWindow_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<TrayIcon::State>("state");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("picture");
    // The router watcher is not started here: what it learns is the router tests' to show.
    QTest::newRow("offline") << false << false << TrayIcon::State::Offline
                             << "Zabrell: Offline\nUsername: joe\nLocal IP: [Offline]\nPublic IP: [Offline]"
                             << "org.zabrell.Zabrell-offline";
    QTest::newRow("unlinked") << true << false << TrayIcon::State::Unlinked
                              << "Zabrell: Unlinked\nUsername: joe\nLocal IP: 192.0.2.7\nPublic IP: unknown"
                              << "org.zabrell.Zabrell-unlinked";
    QTest::newRow("linked") << true << true << TrayIcon::State::Linked
                            << "Zabrell: Linked\nUsername: joe\nLocal IP: 192.0.2.7\nPublic IP: unknown"
                            << "org.zabrell.Zabrell";
    QTest::newRow("linked, gone offline")
        << false << true << TrayIcon::State::Offline
        << "Zabrell: Offline\nUsername: joe\nLocal IP: [Offline]\nPublic IP: [Offline]"
        << "org.zabrell.Zabrell-offline";
}

// A link that the network failed shows in the tray as the program keeps it: its own picture, why and when next.
void DesktopTest::trayShowsAKeptLink() {
    Program program;
    TrayIcon tray(program.windows.main());
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.startLinked();
    program.service.setReplies({FakeService::reply("10"), FakeService::reply("", "HTTP/1.0 503 Service Unavailable")});
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.look();
    QCOMPARE(tray.state(), TrayIcon::State::KeepingLink);
    QVERIFY(showsInstalledIcon(tray.icon(), QStringLiteral("org.zabrell.Zabrell-retrying")));
    const QRegularExpression toolTip(QStringLiteral("^Zabrell: Link failed: Service Unavailable; trying again at "
                                                    "\\d\\d:\\d\\d:\\d\\d\nUsername: joe\nLocal IP: 192.0.2.7\n"));
    QVERIFY2(toolTip.match(tray.toolTip()).hasMatch(), qPrintable(tray.toolTip()));
}

void DesktopTest::trayFollowsTheWindow() {
    QFETCH(bool, online);
    QFETCH(bool, linked);
    QFETCH(TrayIcon::State, state);
    QFETCH(QString, toolTip);
    QFETCH(QString, picture);
    Program program;
    TrayIcon tray(program.windows.main());
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    if (linked)
        program.startLinked();
    else
        program.start();
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.look();
    if (!online) {
        program.setNetwork(lanWith({}));
        program.look();
    }
    QCOMPARE(tray.state(), state);
    QCOMPARE(tray.toolTip(), toolTip);
    QVERIFY(showsInstalledIcon(tray.icon(), picture));
    QVERIFY(showsInstalledIcon(QApplication::windowIcon(), QStringLiteral("org.zabrell.Zabrell")));
}

// A state that comes back shows the very picture it showed before: Qt keeps the pixmaps drawn from an icon under the
// icon's key, so a new icon at every change would grow the program by a copy each time the machine went offline.
void DesktopTest::trayPicturesAreMadeOnce() {
    Program program;
    TrayIcon tray(program.windows.main());
    program.start();
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.look();
    const qint64 online = tray.icon().cacheKey();
    program.setNetwork(lanWith({}));
    program.look();
    QVERIFY(tray.icon().cacheKey() != online);
    program.setNetwork(lanWith({"192.0.2.8"}));
    program.look();
    QCOMPARE(tray.icon().cacheKey(), online);
}

// The status text tells the outcome until the next request (a kept link's next try may be minutes away): passing over
// the menu bar and along a menu's commands leaves it.
void DesktopTest::statusTextSurvivesTheMenus() {
    Program program;
    program.startLinked();
    const QString shown = program.statusText();
    QVERIFY(!shown.isEmpty());
    auto* menuBar = program.main.window->findChild<QMenuBar*>(QStringLiteral("menuBar"));
    QVERIFY(menuBar);
    for (QAction* menuAction : menuBar->actions()) {
        QTest::mouseMove(menuBar, menuBar->actionGeometry(menuAction).center());
        QMenu* menu = menuAction->menu();
        if (!menu)
            continue;
        menu->popup(program.main.window->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        for (QAction* command : menu->actions())
            menu->setActiveAction(command);
        menu->hide();
        QCOMPARE(program.statusText(), shown);
    }
}

// The tray's commands are the window's own: the same enabled state, and triggering one does what its control does.
void DesktopTest::trayMenuDoesWhatTheWindowDoes() {
    Program program;
    TrayIcon tray(program.windows.main());
    program.start();
    const QList<QAction*> actions = tray.menu().actions();
    QStringList texts;
    for (QAction* action : actions) {
        if (!action->isSeparator())
            texts << action->text();
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Show Zabrell"), QStringLiteral("Link Server"),
                                 QStringLiteral("Unlink Server"), QStringLiteral("E&xit")}));
    QAction* link = program.windows.main().linkAction();
    QAction* unlink = program.windows.main().unlinkAction();
    QVERIFY(link->isEnabled() && !unlink->isEnabled());

    link->trigger();
    QVERIFY(program.linked());
    QVERIFY(program.service.requestLines().last().contains("/post.cgi?"));
    QVERIFY(!link->isEnabled() && unlink->isEnabled());
    QCOMPARE(tray.state(), TrayIcon::State::Offline); // no address yet

    unlink->trigger();
    QVERIFY(program.unlinked());
    QVERIFY(program.service.requestLines().last().contains("/unpost.cgi?"));

    program.windows.main().exitAction()->trigger();
    QVERIFY(program.messageLoop.hasQuit());
}

void DesktopTest::minimisingHidesToTheTray() {
    Program program;
    TrayIcon tray(program.windows.main());
    program.start();
    program.main.window->showMinimized();
    QTRY_VERIFY(!program.main.window->isVisible());
    QAction* show = tray.menu().findChild<QAction*>(QStringLiteral("showAction"));
    QVERIFY(show);
    show->trigger();
    QVERIFY(program.main.window->isVisible());
    QVERIFY(!program.main.window->isMinimized());
    // Closing still ends the program, settings saved.
    program.main.window->hide();
    program.main.window->close();
    QVERIFY(program.messageLoop.hasQuit());
    QVERIFY(program.settingsText().contains("[Setup]"));
}

// SIGTERM to a linked program with "Unlink On Close" set, or the application told to quit: the unlink at close is sent
// and the settings are written.
void DesktopTest::sessionEndClosesAsTheWindowDoes_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGHUP") << "SIGHUP";
    QTest::newRow("told to quit") << "quit";
}

void DesktopTest::sessionEndClosesAsTheWindowDoes() {
    QFETCH(QString, end);
    Program program;
    TerminationSignals signals;
    program.windows.closeOnSessionEnd(signals);
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.startLinked();
    program.main.unlinkOnCloseCheck->setChecked(true);
    program.main.window->setGeometry(QRect(QPoint(40, 50), program.main.window->size()));
    if (end == QStringLiteral("quit"))
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    else
        std::raise(end == QStringLiteral("SIGTERM") ? SIGTERM : SIGHUP);
    QTRY_VERIFY(program.messageLoop.hasQuit());
    QVERIFY(program.service.requestLines().last().contains("/unpost.cgi?user=joe&"));
    QVERIFY(program.settingsText().contains("Top=50\nLeft=40\n"));
}

// A second signal while the close waits (here for an unlink at close that never gets an answer) ends at once.
void DesktopTest::secondSignalEndsAtOnce() {
    QTemporaryDir configHome;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WaitForUnlinkSwitch), configHome.path()});
    QVERIFY(child.waitForReadyRead(10'000));
    QCOMPARE(child.readAll().trimmed(), QByteArray("linked"));
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    const QString settings = configHome.path() + QStringLiteral("/Zabrell/Zabrell.ini");
    QTRY_VERIFY(QFile::exists(settings)); // the close has saved, and waits for the unlink's answer
    QVERIFY(!child.waitForFinished(200));
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit); // ended by the signal itself
    QVERIFY(QFile(settings).size() > 0);
}

// A signal (as at logout) while a box waits for the user: nobody is there to answer it, so the box goes, the handler
// that showed it ends, and the close that waited behind it runs: saved, unlinked when asked for, ended.
void DesktopTest::signalWithABoxOpenEnds_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<FakeReply>>("replies"); // from the command's request on
    QTest::addColumn<QByteArray>("lastScript");    // of the last request, once the program has ended
    const FakeReply ok = FakeService::reply("10");
    QTest::newRow("link refused") << "link" << QList<FakeReply>{FakeService::reply("20")} << QByteArray("post");
    QTest::newRow("unlink refused, then unlinked at close")
        << "unlink" << QList<FakeReply>{FakeService::reply("21"), ok} << QByteArray("unpost");
    QTest::newRow("account update refused, in its dialog")
        << "update" << QList<FakeReply>{FakeService::reply("20")} << QByteArray("update");
    QTest::newRow("How To") << "how to" << QList<FakeReply>{} << QByteArray("post");
}

void DesktopTest::signalWithABoxOpenEnds() {
    QFETCH(QString, command);
    QFETCH(QList<FakeReply>, replies);
    QFETCH(QByteArray, lastScript);
    Program program;
    TerminationSignals signals;
    program.windows.closeOnSessionEnd(signals);
    program.messageBoxes.setRecorder({}); // real boxes, waiting for a user who is not there
    if (command == QStringLiteral("link"))
        program.start();
    else
        program.startLinked();
    program.main.unlinkOnCloseCheck->setChecked(command == QStringLiteral("unlink"));
    program.service.setReplies(QList<FakeReply>(program.service.requests().size(), FakeService::reply("10")) + replies);
    bool signalled = false, answeredByTest = false;
    QTimer watch;
    QElapsedTimer sinceSignal;
    connect(&watch, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Not from inside this slot: a timer does not ring again while its slot runs.
        if (auto* setup = qobject_cast<AccountSetupDialog*>(modal)) {
            auto* update = setup->findChild<QPushButton*>(QStringLiteral("updateAccountButton"));
            if (update->isEnabled())
                QTimer::singleShot(0, update, &QPushButton::click);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        if (!std::exchange(signalled, true)) {
            sinceSignal.start();
            std::raise(SIGTERM);
        } else if (sinceSignal.elapsed() > 5'000) { // still waiting: answer it, so that the test ends
            answeredByTest = true;
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(20);

    if (command == QStringLiteral("link")) {
        program.main.linkButton->click();
    } else if (command == QStringLiteral("unlink")) {
        program.main.unlinkButton->click();
    } else if (command == QStringLiteral("update")) {
        program.main.setupAction->trigger();
    } else {
        program.main.howToAction->trigger();
    }

    QTRY_VERIFY(program.messageLoop.hasQuit());
    QVERIFY(signalled);
    QVERIFY(!answeredByTest);
    QVERIFY(program.settingsText().contains("[Setup]"));
    QVERIFY2(program.service.requestLines().last().contains("/" + lastScript + ".cgi?"),
             program.service.requestLines().last().constData());
}

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], WaitForUnlinkSwitch) == 0)
        return unlinkWithoutAnswer(QString::fromLocal8Bit(argv[2]));
    DesktopTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
