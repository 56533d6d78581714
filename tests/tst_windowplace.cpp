// The main window's place between runs, with the real program on the two kinds of display server desktops run: an X
// server, where a program places its windows and reads where they are, and a Wayland compositor, where it can do
// neither.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <optional>

namespace {

// Generous: a loaded machine can take seconds to start a display server or the program.
constexpr int SettleMs = 30'000;

// A display server of the test's own, with no window manager, and how the program reaches it.
class DisplayServer {
public:
    virtual ~DisplayServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(SettleMs))
                m_process.kill();
        }
    }
    virtual bool ready() = 0;
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // What the program's environment needs to reach it, and the lines of Qt's log that tell when its window is up.
    virtual void addTo(QProcessEnvironment& environment) const = 0;
    virtual QString logRules() const { return {}; }
    // Whether the program's main window is on screen, with its output so far.
    virtual bool windowIsUp(const QByteArray& output) = 0;
    // Where the server shows the main window, where it tells: its client area, and the top left corner of the frame
    // a window manager draws around it.
    struct Area {
        QRect client;
        QPoint frameTopLeft;
    };
    virtual std::optional<Area> windowArea() { return std::nullopt; }
    std::optional<QPoint> windowPlace() {
        const std::optional<Area> area = windowArea();
        return area ? std::optional<QPoint>(area->client.topLeft()) : std::nullopt;
    }
    QString output() { return QString::fromLocal8Bit(m_output += m_process.readAll()); }

protected:
    QProcess m_process;
    QByteArray m_output;
};

// Xvfb: it tells on its own output which display it took once it is ready for clients. With a window manager, openbox,
// which draws a frame with a title bar around each window, as desktops do.
class XServer : public DisplayServer {
public:
    XServer(QSize screen, bool windowManager)
        : m_windowManager(windowManager) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    }
    ~XServer() override {
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.terminate();
            m_manager.waitForFinished(SettleMs);
        }
    }
    bool ready() override {
        if (!displayNumber())
            return false;
        if (!m_windowManager)
            return true;
        if (m_manager.state() == QProcess::NotRunning) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), m_display);
            m_manager.setProcessEnvironment(environment);
            m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        }
        // A window manager says that it runs on the root window.
        QProcess root;
        root.start(QStringLiteral("xprop"), {QStringLiteral("-display"), m_display, QStringLiteral("-root"),
                                             QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return root.waitForFinished(SettleMs) && root.readAllStandardOutput().contains("window id");
    }
    void addTo(QProcessEnvironment& environment) const override {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    bool windowIsUp(const QByteArray&) override { return windowPlace().has_value(); }
    // The main window's client area once it is viewable, as the X server has it.
    std::optional<Area> windowArea() override {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), m_display, QStringLiteral("-name"),
                                                QStringLiteral("Zabrell (Unlinked)")});
        if (!info.waitForFinished(SettleMs) || info.exitCode() != 0)
            return std::nullopt;
        const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
        const auto number = [&text](const char* label) {
            return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"))
                .match(text)
                .captured(1)
                .toInt();
        };
        if (!text.contains(QLatin1String("Map State: IsViewable")))
            return std::nullopt;
        // The frame's left and top borders are the client's place within the frame.
        const QRect client(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                           number("Height"));
        const QPoint frameTopLeft =
            client.topLeft() - QPoint(number("Relative upper-left X"), number("Relative upper-left Y"));
        return Area{client, frameTopLeft};
    }

private:
    // Its display's number comes as a line of its own among its messages.
    std::optional<int> displayNumber() {
        const QRegularExpressionMatch number =
            QRegularExpression(QStringLiteral("^(\\d+)$"), QRegularExpression::MultilineOption).match(output());
        if (!number.hasMatch())
            return std::nullopt;
        m_display = QLatin1Char(':') + number.captured(1);
        return number.captured(1).toInt();
    }
    QString m_display;
    bool m_windowManager;
    QProcess m_manager;
};

// Weston on its headless backend, with its desktop shell: a compositor as GNOME's is, to a program.
class WaylandCompositor : public DisplayServer {
public:
    explicit WaylandCompositor(const QString& runtimeDir)
        : m_runtimeDir(runtimeDir) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + SocketName,
                         QStringLiteral("--idle-time=0")});
    }
    // It listens once its socket is there.
    bool ready() override { return QFile::exists(m_runtimeDir + QLatin1Char('/') + SocketName); }
    void addTo(QProcessEnvironment& environment) const override {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), SocketName);
        environment.remove(QStringLiteral("DISPLAY"));
    }
    // Qt's Wayland log says when the compositor has configured the window, the moment it is mapped: before that
    // Qt still has the place the program gave the window. The words are Qt 6.4's; should an upgrade change them,
    // this fails with "no window".
    QString logRules() const override { return QStringLiteral("qt.qpa.wayland.debug=true"); }
    bool windowIsUp(const QByteArray& output) override {
        return output.contains("Applied pending xdg_toplevel configure event");
    }

private:
    static inline const QString SocketName = QStringLiteral("wayland-test");
    QString m_runtimeDir;
};

// A program built with the sanitizers runs here with the display servers' client libraries, which were not built for
// them: Qt's Wayland plugin and Mesa's EGL leave what they set up at exit, and libxkbcommon reads the X server's
// keyboard map with strndup() over text that has no terminating zero. The program's own leaks are looked for by the
// tests that run it off screen; full stacks name the libraries.
const QByteArray DisplayLibraryLeaks = "leak:libQt6WaylandClient.so\n"
                                       "leak:libwayland-client.so\n"
                                       "leak:libEGL_mesa.so\n";

void allowForDisplayLibraries(QProcessEnvironment& environment, const QTemporaryDir& home) {
    const QString suppressions = home.filePath(QStringLiteral("display-libraries.supp"));
    QFile file(suppressions);
    if (!file.open(QIODevice::WriteOnly) || file.write(DisplayLibraryLeaks) != DisplayLibraryLeaks.size())
        qFatal("cannot write the leak suppressions");
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":strict_string_checks=0:fast_unwind_on_malloc=0"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
}

// The program as the desktop starts it, in folders of the test's own and without a credential store.
class Start {
public:
    Start(const QTemporaryDir& home, const QString& runtimeDir, const DisplayServer& display, int scale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        allowForDisplayLibraries(environment, home);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), display.logRules());
        display.addTo(environment);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(qEnvironmentVariable("ZABRELL_PROGRAM"), QStringList());
        m_process.waitForStarted();
    }
    ~Start() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    const QByteArray& output() { return m_output += m_process.readAll(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Ends as a logout does, which saves the settings: status 0.
    bool endsWithZeroAtSigterm() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(SettleMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The value of a key of the [Window] section.
QString windowValue(const QByteArray& settings, const char* key) {
    return QRegularExpression(QStringLiteral("\\[Window\\][^[]*\\n") + QString::fromLatin1(key) +
                              QStringLiteral("=([^\\n]*)"))
        .match(QString::fromUtf8(settings))
        .captured(1);
}

} // namespace

// Where a run leaves the window: its left and top edges as the settings file has them.
QPoint savedPlace(const QString& settingsPath) {
    QFile file(settingsPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray settings = file.readAll();
    return {windowValue(settings, "Left").toInt(), windowValue(settings, "Top").toInt()};
}

class WindowPlaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeIsKeptBetweenRuns_data();
    void placeIsKeptBetweenRuns();
};

void WindowPlaceTest::placeIsKeptBetweenRuns_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QPoint>("place");     // left and top, as the settings file has them after a run
    QTest::addColumn<bool>("broughtBack"); // the saved place is not on the screen: the window is brought onto it
    const QByteArray placed = "[Window]\nTop=300\nLeft=500\n";
    const QSize screen(1280, 1024);
    // No window manager on the X server: the window is where the program put it.
    QTest::newRow("X, a place saved") << "xcb" << false << screen << 1 << placed << QPoint(500, 300) << false;
    QTest::newRow("X, the first run") << "xcb" << false << screen << 1 << QByteArray() << QPoint(278, 262) << false;
    // A window manager frames the window with a title bar: the place saved is the client area's, which the frame
    // goes around, run after run.
    QTest::newRow("X with a window manager, a place saved")
        << "xcb" << true << screen << 1 << placed << QPoint(500, 300) << false;
    QTest::newRow("X with a window manager, the first run")
        << "xcb" << true << screen << 1 << QByteArray() << QPoint(278, 262) << false;
    QTest::newRow("X with a window manager, a place off every screen")
        << "xcb" << true << screen << 1 << QByteArray("[Window]\nTop=-500\nLeft=5000\n") << QPoint() << true;
    QTest::newRow("X with a window manager, at scale 2 on a small screen")
        << "xcb" << true << QSize(1024, 600) << 2 << QByteArray() << QPoint() << true;
    // The compositor places the window where it likes and does not tell: the place read is written back as it was.
    QTest::newRow("Wayland, a place saved") << "wayland" << false << screen << 1 << placed << QPoint(500, 300) << false;
    QTest::newRow("Wayland, the first run")
        << "wayland" << false << screen << 1 << QByteArray() << QPoint(278, 262) << false;
}

// Two runs: the first shows the window at the saved place, or brings it onto the screen, and saves where it is; the
// second finds it there and saves the same place.
void WindowPlaceTest::placeIsKeptBetweenRuns() {
    QFETCH(QString, platform);
    QFETCH(bool, windowManager);
    QFETCH(QSize, screen);
    QFETCH(int, scale);
    QFETCH(QByteArray, saved);
    QFETCH(QPoint, place);
    QFETCH(bool, broughtBack);
    QVERIFY2(QFile::exists(qEnvironmentVariable("ZABRELL_PROGRAM")), "ZABRELL_PROGRAM names no program");
    QTemporaryDir home;
    // The runtime folder that Wayland's socket and the program's lock share must be the user's alone.
    const QString runtimeDir = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtimeDir));
    QVERIFY(QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString settingsPath = home.filePath(QStringLiteral("config/Zabrell/Zabrell.ini"));
    if (!saved.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(saved) == saved.size());
    }

    const std::unique_ptr<DisplayServer> display =
        platform == QLatin1String("xcb")
            ? std::unique_ptr<DisplayServer>(std::make_unique<XServer>(screen, windowManager))
            : std::make_unique<WaylandCompositor>(runtimeDir);
    QTRY_VERIFY_WITH_TIMEOUT(display->ready() || !display->running(), SettleMs);
    QVERIFY2(display->ready(), qPrintable(display->output()));

    const auto onScreen = [&] {
        const std::optional<DisplayServer::Area> area = display->windowArea();
        return area && area->frameTopLeft.x() >= 0 && area->frameTopLeft.y() >= 0 &&
               area->client.right() < screen.width() && area->client.bottom() < screen.height();
    };
    for (int run = 1; run <= 2; ++run) {
        Start program(home, runtimeDir, *display, scale);
        QTRY_VERIFY2_WITH_TIMEOUT(display->windowIsUp(program.output()) || !program.running(),
                                  "no window within the limit", SettleMs);
        QVERIFY2(program.running(), qPrintable(QString::fromLocal8Bit(program.output()) + display->output()));
        if (broughtBack && run == 1) {
            QTRY_VERIFY_WITH_TIMEOUT(onScreen(), SettleMs);
            // The program places the window once before the window manager frames it and again once it has: where it
            // stays is the same at three looks in a row.
            std::optional<QPoint> last;
            int alike = 0;
            QTRY_VERIFY_WITH_TIMEOUT(
                (alike = display->windowPlace() == std::exchange(last, display->windowPlace()) ? alike + 1 : 0) >= 3,
                SettleMs);
        }
        // The display server counts its own pixels; the settings, those of the program's scale. The window manager
        // frames the window after it is up, and the program places it again then: the place may take a moment.
        if (display->windowPlace() && !(broughtBack && run == 1))
            QTRY_COMPARE_WITH_TIMEOUT(display->windowPlace().value_or(QPoint()), place * scale, SettleMs);
        const std::optional<QPoint> shownAt = display->windowPlace();
        QVERIFY2(program.endsWithZeroAtSigterm(), program.output().constData());
        if (broughtBack && run == 1)
            place = *shownAt / scale; // where it was brought, to be kept from now on
        QCOMPARE(savedPlace(settingsPath), place);
    }
}

QTEST_GUILESS_MAIN(WindowPlaceTest)
#include "tst_windowplace.moc"
