// The program behind a real home router (miniupnpd, see TestRouter): the router's public address read once the
// program runs, a change of it re-linking a linked server and nothing else, and the tray saying what the Internet
// sees. Needs root; says why when it cannot run, and fails instead when CI is set, because CI has root.
#include "support/Program.h"
#include "support/TestRouter.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString FirstAddress = QStringLiteral("81.2.69.160");
const QString SecondAddress = QStringLiteral("81.2.69.161");
// How long the router's first answer may take (NAT-PMP's retries, UPnP's discovery), on a busy machine.
constexpr int AnswerBound = 15'000;
// From the router's change of its public address to the re-link's arrival at the service.
constexpr int RelinkBound = 2000;

} // namespace

class RouterLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void publicAddressChange_data();
    void publicAddressChange();

private:
    std::unique_ptr<TestRouter> m_router;
};

void RouterLinkTest::initTestCase() {
    m_router = std::make_unique<TestRouter>();
    const QString unavailable = m_router->setUp(FirstAddress);
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void RouterLinkTest::init() {
    const QString failed = m_router->setPublicAddress(FirstAddress);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void RouterLinkTest::cleanup() {
    m_router->stop();
}

// The first answer is no change; a later one re-links while linked, once, and sends nothing while unlinked.
void RouterLinkTest::publicAddressChange_data() {
    QTest::addColumn<bool>("linked");
    QTest::newRow("linked") << true;
    QTest::newRow("unlinked") << false;
}

void RouterLinkTest::publicAddressChange() {
    QFETCH(bool, linked);
    const QString started = m_router->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Program program;
    program.useSystemNetwork();
    TrayIcon tray(program.windows.main());
    if (linked)
        program.startLinked();
    else
        program.start();
    program.look();
    QTRY_COMPARE(program.main.localIpValue->text(), QString::fromLatin1(TestRouter::LanAddress));
    const qsizetype before = program.service.requests().size();

    program.routerWatcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.publicAddress(), FirstAddress, AnswerBound);
    QVERIFY2(tray.toolTip().endsWith(QStringLiteral("\nPublic IP: ") + FirstAddress), qPrintable(tray.toolTip()));
    QCOMPARE(program.service.requests().size(), before);

    QElapsedTimer sinceChange;
    sinceChange.start();
    const QString changed = m_router->setPublicAddress(SecondAddress);
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.publicAddress(), SecondAddress, RelinkBound);
    if (linked) {
        QTRY_COMPARE_WITH_TIMEOUT(program.service.requests().size(), before + 1, RelinkBound);
        qInfo("the router's change to the re-link at the service: %lld ms", qint64(sinceChange.elapsed()));
        QVERIFY(program.service.requestLines().last().contains("/post.cgi?"));
        QVERIFY(program.linked());
    }
    QVERIFY2(tray.toolTip().endsWith(QStringLiteral("\nPublic IP: ") + SecondAddress), qPrintable(tray.toolTip()));
    // Nothing more follows: one re-link for one change, none while unlinked.
    QTest::qWait(500);
    QCOMPARE(program.service.requests().size(), before + (linked ? 1 : 0));
}

QTEST_MAIN(RouterLinkTest)
#include "tst_routerlink.moc"
