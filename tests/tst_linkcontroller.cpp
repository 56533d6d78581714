// The link controller without windows: keeping a link that the network failed, with a clock the test moves on, the
// end of the tries, changes that come during a request, and the budget that keeps a flapping network from hammering
// the service.
#include "service/CloseWait.h"
#include "service/LinkController.h"
#include "support/FakeClock.h"
#include "support/FakeService.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const FakeReply Linked = FakeService::reply("10");
const FakeReply Unavailable = FakeService::reply("", "HTTP/1.0 503 Service Unavailable");
const FakeReply NotFound = FakeService::reply("", "HTTP/1.0 404 Not Found");

// What the controller asked its owner to show, in order, as short words.
class RecordingPresenter : public LinkPresenter {
public:
    QStringList shown;
    std::chrono::milliseconds lastRetryIn{-1};
    std::function<void()> whileBoxShows; // runs while a refusal's box would wait for the user

    void requestStarted(LinkAction action) override { shown << name(QStringLiteral("sending"), action); }
    void linked() override { shown << QStringLiteral("linked"); }
    void unlinked() override { shown << QStringLiteral("unlinked"); }
    void refused(LinkAction action, Refusal) override { shown << name(QStringLiteral("refused"), action); }
    void tellRefusal(LinkAction action, Refusal) override {
        shown << name(QStringLiteral("box"), action);
        if (whileBoxShows)
            whileBoxShows();
    }
    void keepingLink(const QString& failure, std::chrono::milliseconds retryIn) override {
        shown << QStringLiteral("keeping: ") + failure;
        lastRetryIn = retryIn;
    }
    void linkAbandoned(const std::exception& failure) override {
        shown << QStringLiteral("abandoned: ") + QString::fromUtf8(failure.what());
    }

private:
    static QString name(const QString& what, LinkAction action) {
        return what + (action == LinkAction::Link ? QStringLiteral(" link") : QStringLiteral(" unlink"));
    }
};

// A controller on a fake clock, its service on a loopback port.
struct Fixture {
    FakeService service;
    ServiceClient client;
    RecordingPresenter presenter;
    FakeClock clock;
    LinkController controller{
        client, presenter,
        [] {
            return std::pair{Login{QStringLiteral("joe"), QStringLiteral("pw")}, ServerType::Http};
        },
        [](const std::function<void()>& work) { work(); }, clock};

    Fixture() { service.attach(client.http()); }

    qsizetype sent() const { return service.requests().size(); }
    // The replies of the requests from the next one on.
    void nextReplies(const QList<FakeReply>& replies) {
        service.setReplies(QList<FakeReply>(sent(), Linked) + replies);
    }
    QByteArray lastScript() const {
        const QByteArray line = service.requestLines().last();
        const qsizetype at = line.indexOf("/cgi-bin/zabrell/") + 17;
        return line.mid(at, line.indexOf('?') - at);
    }
    // Linked by the user's command, with "10".
    void link() {
        service.setReplies({Linked});
        controller.link();
        QCOMPARE(controller.state(), LinkState::Linked);
        presenter.shown.clear();
    }
    // A link of the program's own that the service's bad minute fails: the link is kept.
    void keepFailedLink() {
        link();
        service.setReplies({Unavailable});
        controller.addressChanged(true);
        QCOMPARE(controller.state(), LinkState::Keeping);
    }
};

} // namespace

class LinkControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keptUntilItHolds();
    void waitsGrowToTheLongest();
    void networkChangeTriesAtOnce();
    void relinkDueLinksOnlyALinkedServer_data();
    void relinkDueLinksOnlyALinkedServer();
    void triesEnd_data();
    void triesEnd();
    void failedUnlinkLeavesTheLinkAsItFoundIt_data();
    void failedUnlinkLeavesTheLinkAsItFoundIt();
    void networkChangeDuringAFailedUnlinkTriesAtOnce();
    void userLinkIsNotKept();
    void startupLinkKeptOrThrown_data();
    void startupLinkKeptOrThrown();
    void changeDuringALinkIsLinkedAfterIt();
    void changeDuringARefusedUnlinkWaitsForTheBox();
    void flappingStaysWithinTheBudget();
    void disabledSendsNothing();
    void closeWaitBoundsOnlyAClose_data();
    void closeWaitBoundsOnlyAClose();
};

// The service's bad minute: a re-link answered 503 twice is tried again after a growing wait, and then holds. No box
// is shown meanwhile, and the link counts as linked throughout.
void LinkControllerTest::keptUntilItHolds() {
    Fixture f;
    f.keepFailedLink();
    f.nextReplies({Unavailable, Linked});
    QCOMPARE(f.presenter.shown,
             (QStringList{QStringLiteral("sending link"), QStringLiteral("keeping: Service Unavailable")}));
    QVERIFY(f.controller.countsAsLinked());

    // The first wait is a second, less up to a quarter at random; nothing goes before it.
    QVERIFY(f.presenter.lastRetryIn >= 750ms && f.presenter.lastRetryIn <= 1000ms);
    QCOMPARE(f.clock.untilNextAlarm(), f.presenter.lastRetryIn);
    f.clock.advance(f.presenter.lastRetryIn - 1ms);
    QCOMPARE(f.sent(), 2);
    f.clock.advance(1ms);
    QCOMPARE(f.sent(), 3);
    QCOMPARE(f.controller.state(), LinkState::Keeping);
    QVERIFY(f.presenter.lastRetryIn >= 1500ms && f.presenter.lastRetryIn <= 2000ms);

    f.clock.advance(f.presenter.lastRetryIn);
    QCOMPARE(f.sent(), 4);
    QCOMPARE(f.controller.state(), LinkState::Linked);
    QCOMPARE(f.presenter.shown.last(), QStringLiteral("linked"));
    QCOMPARE(f.clock.untilNextAlarm(), -1ms);
}

// Each failure in a row doubles the wait, up to five minutes; the budget never holds a try back at this pace.
void LinkControllerTest::waitsGrowToTheLongest() {
    Fixture f;
    f.keepFailedLink();
    const qint64 seconds[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
    for (const qint64 base : seconds) {
        const auto wait = f.presenter.lastRetryIn;
        QVERIFY2(wait >= std::chrono::milliseconds(base * 750) && wait <= std::chrono::milliseconds(base * 1000),
                 qPrintable(QStringLiteral("%1 ms after %2 s").arg(wait.count()).arg(base)));
        const qsizetype before = f.sent();
        f.clock.advance(wait);
        QCOMPARE(f.sent(), before + 1);
    }
}

// A route that comes, a cable plugged in: a kept link is tried at once, not at the end of its wait.
void LinkControllerTest::networkChangeTriesAtOnce() {
    Fixture f;
    f.keepFailedLink();
    f.service.setReplies({Linked});
    f.controller.networkChanged();
    QCOMPARE(f.sent(), 3);
    QCOMPARE(f.controller.state(), LinkState::Linked);
    // While linked, a change of the network that leaves the address as it was sends nothing.
    f.controller.networkChanged();
    QCOMPARE(f.sent(), 3);
}

// A router's new public address, or a link that may have gone stale where no router tells it: a linked server (or a
// kept link) is linked again at once, an unlinked one is left alone.
void LinkControllerTest::relinkDueLinksOnlyALinkedServer_data() {
    QTest::addColumn<LinkState>("before");
    QTest::addColumn<qsizetype>("links");
    QTest::newRow("linked") << LinkState::Linked << qsizetype(1);
    QTest::newRow("keeping") << LinkState::Keeping << qsizetype(1);
    QTest::newRow("unlinked") << LinkState::Unlinked << qsizetype(0);
}

void LinkControllerTest::relinkDueLinksOnlyALinkedServer() {
    QFETCH(LinkState, before);
    QFETCH(qsizetype, links);
    Fixture f;
    if (before == LinkState::Linked)
        f.link();
    else if (before == LinkState::Keeping)
        f.keepFailedLink();
    const qsizetype sent = f.sent();
    f.nextReplies({Linked});
    f.controller.relinkDue();
    QCOMPARE(f.sent() - sent, links);
    QCOMPARE(f.controller.state(), links ? LinkState::Linked : LinkState::Unlinked);
}

// A refusal and a failure that waiting cannot cure need the user: shown, and the tries end. So does an unlink.
void LinkControllerTest::triesEnd_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("byUnlink");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<LinkState>("state");
    QTest::newRow("refused") << FakeService::reply("21") << false
                             << QStringList{QStringLiteral("sending link"), QStringLiteral("refused link"),
                                            QStringLiteral("box link")}
                             << LinkState::Unlinked;
    QTest::newRow("not found") << NotFound << false
                               << QStringList{QStringLiteral("sending link"), QStringLiteral("abandoned: Not Found")}
                               << LinkState::Unlinked;
    QTest::newRow("unlink") << Linked << true
                            << QStringList{QStringLiteral("sending unlink"), QStringLiteral("unlinked")}
                            << LinkState::Unlinked;
}

void LinkControllerTest::triesEnd() {
    QFETCH(FakeReply, reply);
    QFETCH(bool, byUnlink);
    QFETCH(QStringList, shown);
    QFETCH(LinkState, state);
    Fixture f;
    f.keepFailedLink();
    f.presenter.shown.clear();
    f.service.setReplies({reply});
    if (byUnlink)
        f.controller.unlink();
    else
        f.clock.advance(f.presenter.lastRetryIn);
    QCOMPARE(f.presenter.shown, shown);
    QCOMPARE(f.controller.state(), state);
    QCOMPARE(f.lastScript(), byUnlink ? QByteArray("unpost.cgi") : QByteArray("post.cgi"));
    const qsizetype sent = f.sent();
    f.controller.networkChanged();
    f.clock.advance(1h);
    QCOMPARE(f.sent(), sent);
}

// An unlink that the service refuses, or that the network fails, changes nothing: a linked server stays linked, and a
// kept link stays kept and is tried again as it would have been.
void LinkControllerTest::failedUnlinkLeavesTheLinkAsItFoundIt_data() {
    QTest::addColumn<LinkState>("before");
    QTest::addColumn<FakeReply>("reply");
    QTest::newRow("linked, service unavailable") << LinkState::Linked << Unavailable;
    QTest::newRow("linked, refused") << LinkState::Linked << FakeService::reply("21");
    QTest::newRow("kept, service unavailable") << LinkState::Keeping << Unavailable;
    QTest::newRow("kept, refused") << LinkState::Keeping << FakeService::reply("21");
    QTest::newRow("kept, not found") << LinkState::Keeping << NotFound;
}

void LinkControllerTest::failedUnlinkLeavesTheLinkAsItFoundIt() {
    QFETCH(LinkState, before);
    QFETCH(FakeReply, reply);
    Fixture f;
    if (before == LinkState::Linked)
        f.link();
    else
        f.keepFailedLink();
    f.nextReplies({reply, Linked});
    try {
        f.controller.unlink();
    } catch (const HttpError&) {
    }
    QCOMPARE(f.lastScript(), QByteArray("unpost.cgi"));
    QCOMPARE(f.controller.state(), before);
    QVERIFY(f.controller.countsAsLinked());
    if (before == LinkState::Linked) {
        QCOMPARE(f.clock.untilNextAlarm(), -1ms);
        return;
    }
    // The kept link's try is still due, and links.
    QVERIFY(f.clock.untilNextAlarm() >= 0ms);
    const qsizetype sent = f.sent();
    f.clock.advance(f.clock.untilNextAlarm());
    QTRY_COMPARE(f.sent(), sent + 1);
    QCOMPARE(f.lastScript(), QByteArray("post.cgi"));
    QCOMPARE(f.controller.state(), LinkState::Linked);
}

// A change of the network while the unlink of a kept link waits: once the unlink has failed, the link is tried at once,
// as after any change of the network.
void LinkControllerTest::networkChangeDuringAFailedUnlinkTriesAtOnce() {
    Fixture f;
    f.keepFailedLink();
    const qsizetype unlinkAt = f.sent();
    f.nextReplies({Unavailable, Linked});
    connect(&f.service, &FakeService::requestReceived, this, [&](int index) {
        if (index == unlinkAt)
            f.controller.networkChanged();
    });
    QVERIFY_THROWS_EXCEPTION(HttpError, f.controller.unlink());
    QCOMPARE(f.controller.state(), LinkState::Keeping);
    QTRY_COMPARE(f.sent(), unlinkAt + 2);
    QCOMPARE(f.lastScript(), QByteArray("post.cgi"));
    QCOMPARE(f.controller.state(), LinkState::Linked);
}

// The user's own link is not kept: its failure is the user's to see, and leaves the server unlinked.
void LinkControllerTest::userLinkIsNotKept() {
    Fixture f;
    f.service.setReplies({Unavailable});
    QVERIFY_THROWS_EXCEPTION(HttpError, f.controller.link());
    QCOMPARE(f.controller.state(), LinkState::Unlinked);
    QCOMPARE(f.clock.untilNextAlarm(), -1ms);
}

// Before the network, the link at start-up is kept; a failure that waiting cannot cure is the start-up's to show.
void LinkControllerTest::startupLinkKeptOrThrown_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("kept");
    QTest::newRow("service unavailable") << Unavailable << true;
    QTest::newRow("not found") << NotFound << false;
}

void LinkControllerTest::startupLinkKeptOrThrown() {
    QFETCH(FakeReply, reply);
    QFETCH(bool, kept);
    Fixture f;
    f.service.setReplies({reply});
    bool thrown = false;
    try {
        f.controller.linkAtStartup();
    } catch (const HttpError&) {
        thrown = true;
    }
    QCOMPARE(thrown, !kept);
    QCOMPARE(f.controller.state(), kept ? LinkState::Keeping : LinkState::Unlinked);
}

// An address that changes while a link waits is linked once that link has succeeded.
void LinkControllerTest::changeDuringALinkIsLinkedAfterIt() {
    Fixture f;
    f.service.setReplies({Linked});
    connect(&f.service, &FakeService::requestReceived, this, [&](int index) {
        if (index == 0)
            f.controller.addressChanged(true);
    });
    f.controller.link();
    QCOMPARE(f.sent(), 1);
    QTRY_COMPARE(f.sent(), 2);
    QCOMPARE(f.lastScript(), QByteArray("post.cgi"));
    QCOMPARE(f.controller.state(), LinkState::Linked);
}

// A refused unlink stays busy until its box is dismissed; a change that came meanwhile is linked once it has been,
// not from inside the box.
void LinkControllerTest::changeDuringARefusedUnlinkWaitsForTheBox() {
    Fixture f;
    f.link();
    f.nextReplies({FakeService::reply("21"), Linked});
    qsizetype sentWhileBoxShows = -1;
    f.presenter.whileBoxShows = [&] {
        f.controller.addressChanged(true);
        QCoreApplication::processEvents(); // what the box's own loop would run
        sentWhileBoxShows = f.sent();
    };
    f.controller.unlink();
    QCOMPARE(sentWhileBoxShows, 2);
    QCOMPARE(f.controller.state(), LinkState::Linked);
    QTRY_COMPARE(f.sent(), 3);
    QCOMPARE(f.lastScript(), QByteArray("post.cgi"));
}

// However fast the address flaps, the program spends at most its budget of links, and the last address is linked
// once the churn has ended.
void LinkControllerTest::flappingStaysWithinTheBudget() {
    Fixture f;
    f.link();
    const qsizetype before = f.sent();
    for (int change = 0; change < 600; ++change) { // one every 100 ms for a minute
        f.controller.addressChanged(true);
        f.clock.advance(100ms);
    }
    const qsizetype duringChurn = f.sent() - before;
    const qsizetype bound = LinkController::BudgetLinks + 60s / LinkController::BudgetRefill;
    QVERIFY2(duringChurn <= bound, qPrintable(QStringLiteral("%1 links, bound %2").arg(duringChurn).arg(bound)));
    QVERIFY(duringChurn >= LinkController::BudgetLinks);
    // The last change is linked within one refill of the churn's end, and nothing follows.
    const qsizetype afterChurn = f.sent();
    f.controller.addressChanged(true);
    f.clock.advance(LinkController::BudgetRefill);
    QCOMPARE(f.sent(), afterChurn + 1);
    f.clock.advance(1h);
    QCOMPARE(f.sent(), afterChurn + 1);
    QCOMPARE(f.controller.state(), LinkState::Linked);
}

// While the program closes, nothing goes out of the controller's own accord.
void LinkControllerTest::disabledSendsNothing() {
    Fixture f;
    f.keepFailedLink();
    f.controller.setEnabled(false);
    f.controller.networkChanged();
    f.controller.addressChanged(true);
    f.clock.advance(1h);
    QCOMPARE(f.sent(), 2);
    QCOMPARE(f.controller.state(), LinkState::Keeping);
}

// While a close waits, a request that answers later than the close's bound fails as timed out; a close that did not
// happen (the settings could not be saved) gives requests their time back.
void LinkControllerTest::closeWaitBoundsOnlyAClose_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("closing") << false;
    QTest::newRow("close cancelled") << true;
}

void LinkControllerTest::closeWaitBoundsOnlyAClose() {
    QFETCH(bool, cancelled);
    Fixture f;
    FakeReply slow = Linked;
    slow.pause = 600ms;
    f.service.setReplies({slow});
    CloseWait closeWait(f.client, 200ms);
    closeWait.begin();
    if (cancelled)
        closeWait.cancel();
    if (cancelled) {
        QCOMPARE(f.client.link({QStringLiteral("joe"), QStringLiteral("pw")}, ServerType::Http), LinkOutcome::Linked);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(HttpError, f.client.link({QStringLiteral("joe"), QStringLiteral("pw")}, ServerType::Http));
    // Nothing is left for the unlink at close: it fails at once, and does not reach the service.
    QVERIFY_THROWS_EXCEPTION(HttpError, f.client.unlink({QStringLiteral("joe"), QStringLiteral("pw")}));
    QCOMPARE(f.sent(), 1);
}

QTEST_GUILESS_MAIN(LinkControllerTest)
#include "tst_linkcontroller.moc"
