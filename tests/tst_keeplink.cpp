// Keeping the link on a real network: the program's windows and its address watcher on the kernel's interfaces, in
// network namespaces of the test's own, with the service beyond the machine's gateway. The network comes and goes as
// it does on a laptop: an address before its route, a service's bad minute, a start before the network, a flapping
// address. Needs root; says why when it cannot run, and fails instead when CI is set, because CI has root.
#include "service/LinkController.h"
#include "support/NetworkLab.h"
#include "support/Program.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const FakeReply Linked = FakeService::reply("10");
const FakeReply Unavailable = FakeService::reply("", "HTTP/1.0 503 Service Unavailable");
const QString First = QStringLiteral("10.66.0.20"), Second = QStringLiteral("10.66.0.21");

// How long a change may take to reach the service once the kernel has told the program of it, with room for a busy
// machine; the waits of a kept link that the tests tell apart from it are longer.
constexpr int NoticeBound = 1500;

} // namespace

class KeepLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void routeComesAfterTheAddress();
    void serviceHasABadMinute();
    void startBeforeTheNetwork_data();
    void startBeforeTheNetwork();
    void unlinkEndsTheTries();
    void changeDuringAWaitingLink();
    void flappingAddressStaysWithinTheBudget();

private:
    // The program as main() makes it, watching the lab's real interfaces, its service in the ISP.
    std::unique_ptr<Program> newProgram();
    void comeOnline(const QString& address);
    // The machine's address becomes `address`: the new one comes, then the old one goes, the route stays.
    void moveTo(const QString& from, const QString& address);
    void linkByButton(Program& program);
    qsizetype links() const;

    NetworkLab m_lab;
    std::unique_ptr<FakeService> m_service;
};

void KeepLinkTest::initTestCase() {
    ENTER_NETWORK_LAB(m_lab);
}

// Each test begins offline, with a service that has seen nothing yet.
void KeepLinkTest::init() {
    for (const QString& interface : {NetworkLab::LanInterface, NetworkLab::OtherLanInterface})
        QVERIFY(m_lab.lan(QStringLiteral("addr flush dev %1").arg(interface)).isEmpty());
    m_service.reset();
    m_lab.inIsp([this] { m_service = std::make_unique<FakeService>(NetworkLab::serviceAddress()); });
}

std::unique_ptr<Program> KeepLinkTest::newProgram() {
    auto program = std::make_unique<Program>();
    m_service->attach(program->serviceClient.http());
    program->useSystemNetwork();
    program->main.usernameEdit->setText(QStringLiteral("joe"));
    return program;
}

void KeepLinkTest::comeOnline(const QString& address) {
    for (const QString& command :
         {QStringLiteral("addr add %1/24 dev %2").arg(address, NetworkLab::LanInterface),
          QStringLiteral("route replace default via %1").arg(NetworkLab::gateway().toString())})
        QVERIFY2(m_lab.lan(command).isEmpty(), qPrintable(command));
}

void KeepLinkTest::moveTo(const QString& from, const QString& address) {
    for (const QString& command : {QStringLiteral("addr add %1/24 dev %2").arg(address, NetworkLab::LanInterface),
                                   QStringLiteral("addr del %1/24 dev %2").arg(from, NetworkLab::LanInterface)})
        QVERIFY2(m_lab.lan(command).isEmpty(), qPrintable(command));
}

void KeepLinkTest::linkByButton(Program& program) {
    m_service->setReplies({Linked});
    program.main.linkButton->click();
    QVERIFY(program.linked());
}

qsizetype KeepLinkTest::links() const {
    qsizetype count = 0;
    for (const QByteArray& line : m_service->requestLines())
        count += line.contains("/post.cgi?") ? 1 : 0;
    return count;
}

// Back online, the address comes before the route: the re-link meets an unreachable network and is kept, without a
// box; the route's arrival links at once, not at the end of the growing wait.
void KeepLinkTest::routeComesAfterTheAddress() {
    const auto program = newProgram();
    comeOnline(First);
    program->start();
    program->look();
    linkByButton(*program);
    int failedTries = 0;
    LinkState before = LinkState::Linked;
    connect(&program->windows.main(), &MainWindow::statusChanged, this, [&] {
        const LinkState now = program->windows.main().status().linkState;
        failedTries += now == LinkState::Keeping && before != LinkState::Keeping ? 1 : 0;
        before = now;
    });

    QVERIFY(m_lab.lan(QStringLiteral("addr del %1/24 dev %2").arg(First, NetworkLab::LanInterface)).isEmpty());
    QTRY_COMPARE(program->main.localIpValue->text(), QStringLiteral("[Offline]"));
    QVERIFY(m_lab.lan(QStringLiteral("addr add %1/24 dev %2").arg(Second, NetworkLab::LanInterface)).isEmpty());
    QTRY_COMPARE(failedTries, 1);
    QVERIFY(program->linked()); // a kept link counts as linked for the user's commands
    QVERIFY2(program->statusText().startsWith(
                 QStringLiteral("Link failed: Network is unreachable (Error #10051); trying again at ")),
             qPrintable(program->statusText()));
    QCOMPARE(program->main.window->windowTitle(), QStringLiteral("Zabrell (Linked)"));
    // The third failed try waits three seconds or more: long enough to tell the route's notice from the wait.
    QTRY_VERIFY_WITH_TIMEOUT(failedTries >= 3, 10'000);
    QCOMPARE(links(), 1);

    QElapsedTimer sinceRoute;
    sinceRoute.start();
    QVERIFY(m_lab.lan(QStringLiteral("route add default via %1").arg(NetworkLab::gateway().toString())).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(links(), 2, NoticeBound);
    qInfo("the route's arrival to the kept link's request: %lld ms", sinceRoute.elapsed());
    QTRY_COMPARE(program->statusText(), QStringLiteral("IP Address Linked Successfully"));
    QCOMPARE(m_service->requestSources().last(), QHostAddress(Second));
    QVERIFY(program->messages.isEmpty());
}

// A re-link answered 503 twice is tried again after a wait that grows, and then holds; no box meanwhile.
void KeepLinkTest::serviceHasABadMinute() {
    const auto program = newProgram();
    comeOnline(First);
    program->start();
    program->look();
    linkByButton(*program);
    m_service->setReplies({Linked, Unavailable, Unavailable, Linked});
    moveTo(First, Second);
    QTRY_VERIFY_WITH_TIMEOUT(program->statusText().startsWith(QStringLiteral("Link failed: Service Unavailable")),
                             NoticeBound);
    QTRY_COMPARE_WITH_TIMEOUT(program->statusText(), QStringLiteral("IP Address Linked Successfully"), 10'000);
    QCOMPARE(links(), 4);
    QVERIFY(program->linked());
    QVERIFY(program->messages.isEmpty());
}

// Started at login before the network: the link at start-up is kept without a box, and made once the network comes;
// a refusal then is shown and ends the tries.
void KeepLinkTest::startBeforeTheNetwork_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("linked once the network comes") << Linked << true << QStringList{};
    QTest::newRow("refused then") << FakeService::reply("21") << false
                                  << QStringList{QStringLiteral("The password you entered is incorrect.")};
}

void KeepLinkTest::startBeforeTheNetwork() {
    QFETCH(FakeReply, reply);
    QFETCH(bool, linked);
    QFETCH(QStringList, messages);
    const auto program = newProgram();
    program->writeSettings("[Login]\nUsername=joe\n[Setup]\nConnectStartup=1\n");
    m_service->setReplies({reply});
    program->start();
    QVERIFY(program->linked());
    QVERIFY(program->messages.isEmpty());
    QVERIFY(program->main.window->isVisible());
    QVERIFY(!program->progress().window->isVisible());
    QVERIFY2(program->statusText().startsWith(QStringLiteral("Link failed: Network is unreachable")),
             qPrintable(program->statusText()));

    comeOnline(First);
    QTRY_COMPARE_WITH_TIMEOUT(links(), 1, NoticeBound);
    QTRY_COMPARE(program->linked(), linked);
    QTRY_COMPARE(program->messages.size(), messages.size());
    QStringList shown;
    for (const auto& message : program->messages)
        shown << message.text;
    QCOMPARE(shown, messages);
    // Refused, the program tries no more, however the network changes.
    if (!linked) {
        moveTo(First, Second);
        QTRY_COMPARE(program->main.localIpValue->text(), Second);
        QTest::qWait(LinkController::FirstRetry.count() * 3 / 2);
        QCOMPARE(links(), 1);
        QVERIFY(program->unlinked());
    }
}

// "Unlink Server" while the program keeps a link ends the tries, and sends the unlink as always.
void KeepLinkTest::unlinkEndsTheTries() {
    const auto program = newProgram();
    comeOnline(First);
    program->start();
    program->look();
    linkByButton(*program);
    m_service->setReplies({Linked, Unavailable, Linked});
    moveTo(First, Second);
    QTRY_VERIFY_WITH_TIMEOUT(program->statusText().startsWith(QStringLiteral("Link failed: Service Unavailable")),
                             NoticeBound);
    QVERIFY(program->main.unlinkButton->isEnabled());
    program->main.unlinkButton->click();
    QVERIFY(program->unlinked());
    QCOMPARE(program->statusText(), QStringLiteral("IP Unlinked Successfully"));
    QVERIFY(m_service->requestLines().last().contains("/unpost.cgi?"));
    // The try that was due within a second does not come.
    QTest::qWait(LinkController::FirstRetry.count() * 3 / 2);
    QCOMPARE(links(), 2);
}

// The machine moves from one network to the other (Wi-Fi to cable) while a link waits: the new address is linked
// once that link has succeeded.
void KeepLinkTest::changeDuringAWaitingLink() {
    const auto program = newProgram();
    comeOnline(First);
    program->start();
    program->look();
    FakeReply slow = Linked;
    slow.pause = 300ms;
    m_service->setReplies({slow, Linked});
    const QString cable = QStringLiteral("10.67.0.20");
    connect(m_service.get(), &FakeService::requestReceived, this, [&](int index) {
        if (index != 0)
            return;
        m_lab.lan(QStringLiteral("addr add %1/24 dev %2").arg(cable, NetworkLab::OtherLanInterface));
        m_lab.lan(QStringLiteral("route replace default via %1").arg(NetworkLab::otherGateway().toString()));
    });
    program->main.linkButton->click();
    QVERIFY(program->linked());
    QTRY_COMPARE_WITH_TIMEOUT(links(), 2, NoticeBound);
    QCOMPARE(m_service->requestSources(), (QList<QHostAddress>{QHostAddress(First), QHostAddress(cable)}));
    QTRY_VERIFY(program->linked());
}

// An address that flaps every 100 ms: the program spends no more than its budget, and links the last address once
// the churn has ended.
void KeepLinkTest::flappingAddressStaysWithinTheBudget() {
    const auto program = newProgram();
    comeOnline(First);
    program->start();
    program->look();
    linkByButton(*program);
    const QString addresses[] = {First, Second};
    int changes = 0;
    QElapsedTimer churn;
    churn.start();
    while (churn.elapsed() < 5'000) {
        moveTo(addresses[changes % 2], addresses[(changes + 1) % 2]);
        ++changes;
        QTest::qWait(100);
    }
    const qsizetype relinks = links() - 1;
    qInfo("%d changes in %lld ms, %lld re-links", changes, churn.elapsed(), qint64(relinks));
    const qsizetype bound = LinkController::BudgetLinks + churn.elapsed() / LinkController::BudgetRefill.count();
    QVERIFY2(relinks <= bound, qPrintable(QStringLiteral("%1 re-links, bound %2").arg(relinks).arg(bound)));
    const QHostAddress last(addresses[changes % 2]);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requestSources().last(), last,
                              static_cast<int>(LinkController::BudgetRefill.count()) + NoticeBound);
    QVERIFY(program->linked());
}

QTEST_MAIN(KeepLinkTest)
#include "tst_keeplink.moc"
