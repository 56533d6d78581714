// The main window's link controller: link, unlink, re-link, link at start-up, unlink at close, failure display.
#include "service/ServiceDomain.h"
#include "service/ServiceUrls.h"
#include "support/Program.h"
#include "ui/MainWindow.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// The caption of the box that a failed request shows. A reply the service does give has a box with
// a caption of its own, so the tests tell the two kinds of failure apart by comparing with this
// string.
const QString Zabrell = QStringLiteral("Zabrell");
// The body is the same "10" that means success in the rows below, so a program that read the body
// without first looking at the HTTP status would count this reply as a link and fail the rows that
// use it.
const FakeReply NotFound = FakeService::reply("10", "HTTP/1.0 404 Not Found");

// Lets a data row write its whole expected list in one expression. Each byte becomes one
// character, so the literals must be Latin-1; the ones used here are plain ASCII.
QStringList texts(std::initializer_list<const char*> latin1) {
    QStringList list;
    for (const char* text : latin1)
        list << QString::fromLatin1(text);
    return list;
}

// Asks the native window, because QWidget::isVisible() is already true while a widget's show event
// is being handled, before the native window is shown. A window that has no native handle yet
// counts as not on screen.
bool onScreen(QWidget* window) {
    return window->windowHandle() && window->windowHandle()->isVisible();
}

// A reply, and what the user sees after it: the status text, the state, and the message box if any.
void addOutcomeColumns() {
    // A row must stream its five values in this order and with these types. The tests that read
    // them take an empty caption to mean that no box may appear, and then leave the message text
    // unread.
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("messageCaption"); // empty: no message box
    QTest::addColumn<QString>("messageText");
}

QByteArray requestLineOf(const QString& url) {
    QByteArray text = url.toUtf8();
    if (text.startsWith("http://"))
        text.remove(0, 7);
    return "GET " + text.mid(text.indexOf('/')) + " HTTP/1.0";
}

} // namespace

// Each slot that drives the program builds a Program of its own, so no state passes from one row
// to the next. Qt Test runs a slot's "_data" partner first and then the slot once for each row.
// Outcomes that exist only during a request or a message box are caught by hooks (requestReceived,
// whileMessageShows), because they are gone when the click or the close returns.
class LinkControlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void link_data();
    void link();
    void serverType_data();
    void serverType();
    void unlink_data();
    void unlink();
    void statusChangesWhileLinked_data();
    void statusChangesWhileLinked();
    void relinkOutcomes_data();
    void relinkOutcomes();
    void returnOnlineWhileUnlinkedOnlyShowsAddress();
    void screenReadersReadTheValues();
    void startup_data();
    void startup();
    void close_data();
    void close();
    void closeWhileARequestWaits_data();
    void closeWhileARequestWaits();
    void closeWhileTheStartupReadsThePassword();
    void commandWhileTheStartupReadsThePassword();
    void closeWithASilentService();
    void exceptionText_data();
    void exceptionText();
    void realFailureBox();
};

// The outcomes of a link, for each kind of reply.
void LinkControlTest::link_data() {
    addOutcomeColumns();
    QTest::newRow("10") << FakeService::reply("10") << "IP Address Linked Successfully" << true << ""
                        << "";
    QTest::newRow("20") << FakeService::reply("20") << "Username not found" << false << "Username not found"
                        << "The username you entered could not be found.";
    QTest::newRow("21") << FakeService::reply("21") << "Password Incorrect" << false << "Incorrect Password"
                        << "The password you entered is incorrect.";
    // The reply has to be the code and nothing more: with a line feed after it, "10" is neither
    // success nor one of the known refusals, and gets the general failure text.
    QTest::newRow("10 and a line feed") << FakeService::reply("10\n") << "Link Failed" << false << "Link Failed"
                                        << "Link failed. please try again later.";
    // A request that fails sets no status text of its own, so the one shown while it waited stays.
    QTest::newRow("request fails") << NotFound << "Connecting to Zabrell Server" << false << Zabrell << "Not Found.";
}

void LinkControlTest::link() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, statusText);
    QFETCH(bool, linked);
    QFETCH(QString, messageCaption);
    QFETCH(QString, messageText);
    Program program;
    program.start();
    // The blank and the "&" must be escaped: a bare "&" in the password would end that parameter
    // and begin another. The public link below is spelled out with "joe%20b", while the request is
    // compared with what linkUrl() builds.
    program.main.usernameEdit->setText(QStringLiteral("joe b"));
    program.main.passwordEdit->setText(QStringLiteral("p&w"));
    program.service.setReplies({reply});
    // Starts false, so the check below also fails if the hook never runs.
    bool unlinkedWhileMessageShows = false;
    program.whileMessageShows = [&](const auto&) { unlinkedWhileMessageShows = program.unlinked(); };
    // Sampled from the service's signal, which comes while the request is under way; once click()
    // returns the buttons are free again.
    bool busyWhileWaiting = false;
    connect(&program.service, &FakeService::requestReceived, this, [&] { busyWhileWaiting = program.busy(); });

    // The click returns when the request and any message box are over, so the results can be
    // compared at once, without waiting.
    program.main.linkButton->click();

    QVERIFY(busyWhileWaiting);
    // The whole list is compared, so a second request would fail the test as much as a wrong one.
    QCOMPARE(
        program.service.requestLines(),
        QList<QByteArray>{requestLineOf(linkUrl(QStringLiteral("joe b"), QStringLiteral("p&w"), ServerType::Http))});
    QCOMPARE(program.statusText(), statusText);
    QCOMPARE(program.linked(), linked);
    QCOMPARE(program.unlinked(), !linked);
    QCOMPARE(program.main.window->windowTitle(),
             linked ? QStringLiteral("Zabrell (Linked)") : QStringLiteral("Zabrell (Unlinked)"));
    // The link is filled in on success and stays empty after a failure. It carries the user name
    // but not the password.
    QCOMPARE(program.main.publicLinkEdit->text(), linked ? QStringLiteral("Your Link: ") + ServiceDomain +
                                                               QStringLiteral("/cgi-bin/zabrell/link.cgi?user=joe%20b")
                                                         : QString());
    QCOMPARE(program.messages.size(), messageCaption.isEmpty() ? 0 : 1);
    if (!messageCaption.isEmpty()) {
        const MessageBoxes::Message& shown = program.messages.first();
        QCOMPARE(shown.caption, messageCaption);
        QCOMPARE(shown.text, messageText);
        // A failed request has the stop icon and a refusal has none; the caption tells which of
        // the two this row expects.
        QCOMPARE(shown.icon, messageCaption == Zabrell ? QMessageBox::Critical : QMessageBox::NoIcon);
        QVERIFY(unlinkedWhileMessageShows);
    }
    QVERIFY(!program.progress().window->isVisible());
}

void LinkControlTest::serverType_data() {
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QByteArray>("sent");
    // The test compares the end of the request line, so each value includes the protocol: this
    // also requires server_type to be the last parameter.
    QTest::newRow("HTTP Server") << true << false << QByteArray("&server_type=http HTTP/1.0");
    QTest::newRow("FTP Server") << false << true << QByteArray("&server_type=ftp HTTP/1.0");
    // With neither button checked the program sends "ftp": "http" goes out when the HTTP button is
    // checked, and "ftp" stands for the rest.
    QTest::newRow("neither") << false << false << QByteArray("&server_type=ftp HTTP/1.0");
}

void LinkControlTest::serverType() {
    QFETCH(bool, http);
    QFETCH(bool, ftp);
    QFETCH(QByteArray, sent);
    Program program;
    program.start();
    // Qt refuses to uncheck the checked button of an auto-exclusive group, so without these two
    // lines the row with neither button checked could not be set up.
    program.main.httpServerRadio->setAutoExclusive(false);
    program.main.ftpServerRadio->setAutoExclusive(false);
    program.main.httpServerRadio->setChecked(http);
    program.main.ftpServerRadio->setChecked(ftp);
    program.main.linkButton->click();
    QVERIFY(program.service.requestLines().first().endsWith(sent));
}

void LinkControlTest::unlink_data() {
    addOutcomeColumns();
    // The "linked" column is the state after the command: in this table it is false for the one
    // unlink that succeeds, and true where the service refuses or the request fails.
    QTest::newRow("10") << FakeService::reply("10") << "IP Unlinked Successfully" << false << ""
                        << "";
    QTest::newRow("20") << FakeService::reply("20") << "Username not found" << true << "Username not found"
                        << "The username you entered could not be found.";
    QTest::newRow("21") << FakeService::reply("21") << "Password Incorrect" << true << "Incorrect Password"
                        << "The password you entered is incorrect.";
    // The page contains "10" but is not equal to it: the reply is compared as a whole, so a web
    // page sent in place of a code does not pass for success.
    QTest::newRow("HTML page") << FakeService::reply("<html>10</html>") << "Unlink Failed" << true << "Unlink Failed"
                               << "Unlink failed. please try again.";
    QTest::newRow("request fails") << NotFound << "Unlinking From Zabrell Server" << true << Zabrell << "Not Found.";
}

void LinkControlTest::unlink() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, statusText);
    QFETCH(bool, linked);
    QFETCH(QString, messageCaption);
    QFETCH(QString, messageText);
    Program program;
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.main.passwordEdit->setText(QStringLiteral("pw"));
    // The name and password are typed before this, so the link shown belongs to "joe". The row's
    // reply is set after it; set earlier, it would answer the link and the test would not begin
    // linked.
    program.startLinked();
    const QString link = program.main.publicLinkEdit->text();
    program.service.setReplies({reply});
    bool busyWhileMessageShows = false;
    program.whileMessageShows = [&](const auto&) { busyWhileMessageShows = program.busy(); };

    program.main.unlinkButton->click();

    // The last request, because the first was the link that startLinked() made.
    QCOMPARE(program.service.requestLines().last(),
             requestLineOf(unlinkUrl(QStringLiteral("joe"), QStringLiteral("pw"))));
    QCOMPARE(program.statusText(), statusText);
    QCOMPARE(program.linked(), linked);
    QCOMPARE(program.unlinked(), !linked);
    QCOMPARE(program.main.window->windowTitle(),
             linked ? QStringLiteral("Zabrell (Linked)") : QStringLiteral("Zabrell (Unlinked)"));
    // The link text survives the unlink, whether it succeeded or not.
    QCOMPARE(program.main.publicLinkEdit->text(), link);
    QCOMPARE(program.messages.size(), messageCaption.isEmpty() ? 0 : 1);
    if (!messageCaption.isEmpty()) {
        QCOMPARE(program.messages.first().caption, messageCaption);
        QCOMPARE(program.messages.first().text, messageText);
        // A refused unlink keeps both buttons disabled until its box is closed; a failed request shows its box after.
        QCOMPARE(busyWhileMessageShows, messageCaption != Zabrell);
    }
}

void LinkControlTest::statusChangesWhileLinked_data() {
    QTest::addColumn<QList<NetworkState>>("looks");
    QTest::addColumn<QStringList>("seen"); // after each look: "Local IP", and whether a link request went out
    // A NetworkState made with no values has no interfaces, and the program shows it as
    // "[Offline]".
    const NetworkState offline, lan = lanWith({"192.0.2.7"});
    const NetworkInterface eth0 = connectedInterface("eth0", {"192.0.2.7"});
    const NetworkInterface wlan0 = connectedInterface("wlan0", {"10.0.0.9"});
    // The watcher starts offline: if the link has already succeeded, its first look that finds an address links again.
    QTest::newRow("first look finds the address") << QList{lan} << texts({"192.0.2.7 re-linked"});
    // The second look finds the address already linked, so it sends no request: a re-link follows
    // a change of address, not each look.
    QTest::newRow("the same answer twice") << QList{lan, lan} << texts({"192.0.2.7 re-linked", "192.0.2.7"});
    QTest::newRow("another address") << QList{lan, lanWith({"192.0.2.8"})}
                                     << texts({"192.0.2.7 re-linked", "192.0.2.8 re-linked"});
    QTest::newRow("the default route moves to the other network")
        << QList{NetworkState{{eth0, wlan0}, QStringLiteral("eth0")},
                 NetworkState{{eth0, wlan0}, QStringLiteral("wlan0")}}
        << texts({"192.0.2.7 re-linked", "10.0.0.9 re-linked"});
    // Losing the network sends nothing and leaves the state linked; the next address found then
    // gives one re-link.
    QTest::newRow("offline keeps the link; back online links again")
        << QList{lan, offline, lanWith({"198.51.100.1"})}
        << texts({"192.0.2.7 re-linked", "[Offline]", "198.51.100.1 re-linked"});
}

void LinkControlTest::statusChangesWhileLinked() {
    QFETCH(QList<NetworkState>, looks);
    QFETCH(QStringList, seen);
    Program program;
    program.startLinked();
    QStringList shown;
    for (const NetworkState& network : looks) {
        // Counted anew for each look, so that the request made by startLinked() and those of
        // earlier looks are left out.
        const qsizetype requestsBefore = program.service.requests().size();
        program.setNetwork(network);
        program.look();
        const qsizetype sent = program.service.requests().size() - requestsBefore;
        QVERIFY(sent <= 1);
        // The leading slash matters: "post.cgi?" alone would also match "unpost.cgi?", and an
        // unlink would pass for a re-link.
        if (sent == 1)
            QVERIFY(program.service.requestLines().last().contains("/post.cgi?"));
        shown << program.main.localIpValue->text() + (sent == 1 ? QStringLiteral(" re-linked") : QString());
        QVERIFY(program.linked());
    }
    QCOMPARE(shown, seen);
    QVERIFY(!program.progress().window->isVisible());
}

// A re-link that the service refuses, or that fails in a way waiting cannot cure, needs the user: it is shown and
// leaves the server unlinked. One that the network or a server's bad minute failed is kept, without a box.
void LinkControlTest::relinkOutcomes_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("refused") << FakeService::reply("21") << "Password Incorrect" << false
                             << QStringList{QStringLiteral("The password you entered is incorrect.")};
    QTest::newRow("not found") << NotFound << "Connecting to Zabrell Server" << false
                               << QStringList{QStringLiteral("Not Found.")};
    // The status text goes on with the time of the next attempt, which differs from run to run, so
    // the row holds the part before it and the test compares the beginning.
    QTest::newRow("service unavailable") << FakeService::reply("", "HTTP/1.0 503 Service Unavailable")
                                         << "Link failed: Service Unavailable; trying again at " << true
                                         << QStringList{};
}

void LinkControlTest::relinkOutcomes() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, statusText);
    QFETCH(bool, kept);
    QFETCH(QStringList, messages);
    Program program;
    program.startLinked();
    const QString link = program.main.publicLinkEdit->text();
    program.service.setReplies({reply});
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.look();
    // One request is the link of startLinked() and the other the re-link: even where the program
    // will try again, it does not do so at once.
    QCOMPARE(program.service.requests().size(), 2);
    // A kept link counts as linked for the user's commands.
    QCOMPARE(program.linked(), kept);
    QCOMPARE(program.unlinked(), !kept);
    QVERIFY2(program.statusText().startsWith(statusText), qPrintable(program.statusText()));
    QStringList shown;
    for (const auto& message : program.messages)
        shown << message.text;
    QCOMPARE(shown, messages);
    // The title and the public link stay as the first link left them, also in the rows that end
    // unlinked. They do not tell the state, which is why linked() and unlinked() are asked above.
    QCOMPARE(program.main.window->windowTitle(), QStringLiteral("Zabrell (Linked)"));
    QCOMPARE(program.main.publicLinkEdit->text(), link);
}

void LinkControlTest::returnOnlineWhileUnlinkedOnlyShowsAddress() {
    Program program;
    program.start();
    QCOMPARE(program.main.localIpValue->text(), QStringLiteral("[Offline]"));
    QStringList shown;
    // Four looks in turn: loopback alone counts as offline, then come two different addresses,
    // then no interface at all. While linked, the two addresses would each have caused a re-link;
    // here the list of requests must stay empty.
    for (const NetworkState& network :
         {NetworkState{{loopbackInterface()}, {}}, lanWith({"192.0.2.7"}), lanWith({"192.0.2.8"}), NetworkState{}}) {
        program.setNetwork(network);
        program.look();
        shown << program.main.localIpValue->text();
    }
    QCOMPARE(shown, texts({"[Offline]", "192.0.2.7", "192.0.2.8", "[Offline]"}));
    QVERIFY(program.unlinked());
    QVERIFY(program.service.requests().isEmpty());
}

// The local address and the status text are what a screen reader reads of them; "Local IP:" labels the address.
void LinkControlTest::screenReadersReadTheValues() {
    Program program;
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.startLinked();
    // The look brings the address into the window. It is the first to find one while linked, so it
    // also links again, and the status text read below is the one that follows.
    program.look();
    QAccessibleInterface* address = QAccessible::queryAccessibleInterface(program.main.localIpValue);
    QVERIFY(address);
    QCOMPARE(address->text(QAccessible::Name), QStringLiteral("192.0.2.7"));
    // Each relation is a pair of an accessible interface and its kind, so first.first is the
    // interface of the label, and object() leads from it back to the widget.
    const auto labels = address->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->object(), program.main.localIpLabel);
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(program.main.statusBar);
    QVERIFY(status);
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("IP Address Linked Successfully"));
}

void LinkControlTest::startup_data() {
    QTest::addColumn<bool>("linkOnStartup");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("message");
    // The reply would be a success if it were asked for, so ending unlinked shows that the program
    // sent nothing.
    QTest::newRow("not asked") << false << FakeService::reply("10") << false << "";
    QTest::newRow("linked") << true << FakeService::reply("10") << true << "";
    QTest::newRow("refused") << true << FakeService::reply("20") << false
                             << "The username you entered could not be found.";
    QTest::newRow("request fails") << true << NotFound << false << "Not Found.";
}

void LinkControlTest::startup() {
    QFETCH(bool, linkOnStartup);
    QFETCH(FakeReply, reply);
    QFETCH(bool, linked);
    QFETCH(QString, message);
    Program program;
    // The reply and the check box must be in place before start(), which runs the link at start-up
    // itself.
    program.service.setReplies({reply});
    program.main.linkOnStartupCheck->setChecked(linkOnStartup);
    // While the link at start-up waits, only the progress window is on screen.
    bool progressAloneWhileWaiting = false;
    connect(&program.service, &FakeService::requestReceived, this, [&] {
        progressAloneWhileWaiting =
            program.progress().window->isVisible() &&
            program.progress().window->windowTitle() == QStringLiteral("Linking") &&
            program.progress().messageLabel->text() == QStringLiteral("Linking to Zabrell server, please wait . . .") &&
            !onScreen(program.main.window);
    });
    // A refusal's box shows over the progress window; a failure's box after the progress window has gone.
    bool progressShownWithMessage = false;
    // Starts true, the value the check below refuses, so a row that expects a message fails if the
    // hook never runs.
    bool mainWindowOnScreenWithMessage = true;
    program.whileMessageShows = [&](const auto&) {
        progressShownWithMessage = program.progress().window->isVisible();
        mainWindowOnScreenWithMessage = onScreen(program.main.window);
    };

    program.start();

    QCOMPARE(program.service.requests().size(), linkOnStartup ? 1 : 0);
    // Without a link at start-up no request arrives, the flag keeps its false, and that is what
    // the row expects.
    QCOMPARE(progressAloneWhileWaiting, linkOnStartup);
    QCOMPARE(program.linked(), linked);
    QCOMPARE(program.messages.isEmpty() ? QString() : program.messages.first().text, message);
    if (!message.isEmpty()) {
        QCOMPARE(progressShownWithMessage, message != QStringLiteral("Not Found."));
        QVERIFY(!mainWindowOnScreenWithMessage);
    }
    QVERIFY(!program.progress().window->isVisible());
    QVERIFY(onScreen(program.main.window));
    QCOMPARE(program.addressWatcher.interval(), 2000);
    QCOMPARE(program.main.localIpValue->text(), QStringLiteral("[Offline]"));
}

void LinkControlTest::close_data() {
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("unlinkOnClose");
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("unlinkSent");
    QTest::addColumn<QString>("message");
    // A refusal on purpose: after the Unlink button it would bring up a box, so an empty message
    // in these rows shows that the close does not act on the reply.
    const FakeReply refused = FakeService::reply("21");
    QTest::newRow("linked, close box") << true << true << false << refused << true << "";
    QTest::newRow("linked, Exit") << true << true << true << refused << true << "";
    QTest::newRow("unlinked") << false << true << false << refused << false << "";
    QTest::newRow("option off") << true << false << true << refused << false << "";
    // A request that fails is still reported at close, and the program quits all the same.
    QTest::newRow("request fails") << true << true << false << NotFound << true << "Not Found.";
}

void LinkControlTest::close() {
    QFETCH(bool, linked);
    QFETCH(bool, unlinkOnClose);
    QFETCH(bool, byMenu);
    QFETCH(FakeReply, reply);
    QFETCH(bool, unlinkSent);
    QFETCH(QString, message);
    Program program;
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    // Typed into the window and not saved beforehand: the unlink at close must use what the boxes
    // hold at that moment.
    program.main.passwordEdit->setText(QStringLiteral("typed pw"));
    if (linked)
        program.startLinked();
    else
        program.start();
    program.main.unlinkOnCloseCheck->setChecked(unlinkOnClose);
    // Depends on the row: a linked program has already sent its link, an unlinked one has sent
    // nothing. The difference taken below is the same measure for both.
    const qsizetype before = program.service.requests().size();
    program.service.setReplies({reply});

    if (byMenu)
        program.main.exitAction->trigger();
    else
        program.main.window->close();

    QVERIFY(program.messageLoop.hasQuit());
    QVERIFY(!program.main.window->isVisible());
    QVERIFY(!program.addressWatcher.isEnabled());
    QCOMPARE(program.service.requests().size() - before, unlinkSent ? 1 : 0);
    if (unlinkSent)
        QCOMPARE(program.service.requestLines().last(),
                 requestLineOf(unlinkUrl(QStringLiteral("joe"), QStringLiteral("typed pw"))));
    // The progress window is not hidden after the unlink at close; it is still up when the program
    // quits.
    QCOMPARE(program.progress().window->isVisible(), unlinkSent);
    if (unlinkSent) {
        QCOMPARE(program.progress().window->windowTitle(), QStringLiteral("Unlinking"));
        QCOMPARE(program.progress().messageLabel->text(),
                 QStringLiteral("Unlinking from Zabrell server, please wait . . ."));
    }
    QCOMPARE(program.messages.isEmpty() ? QString() : program.messages.first().text, message);
    // The reply of the unlink at close is not looked at.
    QCOMPARE(program.linked(), linked);
}

// A close asked for while a request waits runs once that request's handler has finished, with the state as it then
// is: linked, with "Unlink On Close" set, means the unlink at close is sent.
void LinkControlTest::closeWhileARequestWaits_data() {
    QTest::addColumn<bool>("linkedBefore");
    QTest::addColumn<QString>("request"); // "link", "unlink" or "re-link"
    QTest::addColumn<QList<FakeReply>>("replies");
    QTest::addColumn<QStringList>("scripts"); // of the requests from that one on
    QTest::addColumn<QStringList>("messages");
    const FakeReply ok = FakeService::reply("10");
    const QString post = QStringLiteral("post"), unpost = QStringLiteral("unpost");
    // The link succeeds while the close waits, so the state is linked when the close runs, and an
    // unlink follows the link.
    QTest::newRow("link answered 10") << false << "link" << QList<FakeReply>{ok} << QStringList{post, unpost}
                                      << QStringList{};
    // The refused link leaves nothing to unlink, so "post" is the one request.
    QTest::newRow("link refused") << false << "link" << QList<FakeReply>{FakeService::reply("20")} << QStringList{post}
                                  << QStringList{QStringLiteral("Username not found")};
    // The failed unlink leaves the server linked, so the close sends a second one, which gets the
    // reply "10". One box is expected, for the first failure.
    QTest::newRow("unlink that fails") << true << "unlink" << QList<FakeReply>{NotFound, ok}
                                       << QStringList{unpost, unpost} << QStringList{Zabrell};
    QTest::newRow("re-link answered 10") << true << "re-link" << QList<FakeReply>{ok} << QStringList{post, unpost}
                                         << QStringList{};
}

void LinkControlTest::closeWhileARequestWaits() {
    QFETCH(bool, linkedBefore);
    QFETCH(QString, request);
    QFETCH(QList<FakeReply>, replies);
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, messages);
    Program program;
    if (linkedBefore)
        program.startLinked();
    else
        program.start();
    program.main.unlinkOnCloseCheck->setChecked(true);
    // The number of the request under test: 1 after startLinked(), 0 after start().
    const qsizetype first = program.service.requests().size();
    // The padding stands for requests already made and moves the row's replies to the right
    // numbers: with first at 1, NotFound answers request 1 and ok answers request 2.
    program.service.setReplies(QList<FakeReply>(first, FakeService::reply("10")) + replies);
    bool closedWhileWaiting = true;
    connect(&program.service, &FakeService::requestReceived, this, [&](int index) {
        // The unlink at close is a request too, and must not ask for another close.
        if (index != first)
            return;
        program.main.window->close();
        // True here means that the close was held back: the program has not quit and its window is
        // still up.
        closedWhileWaiting = !program.messageLoop.hasQuit() && program.main.window->isVisible();
    });

    if (request == QStringLiteral("link"))
        program.main.linkButton->click();
    else if (request == QStringLiteral("unlink"))
        program.main.unlinkButton->click();
    else {
        program.setNetwork(lanWith({"192.0.2.7"}));
        program.look();
    }

    QVERIFY(closedWhileWaiting);
    QVERIFY(program.messageLoop.hasQuit());
    QVERIFY(!program.main.window->isVisible());
    QStringList sent;
    // Cuts the script's name out of the request line: 17 is the length of "/cgi-bin/zabrell/", and
    // splitting at the dot turns "post.cgi?user=joe" into "post".
    for (const QByteArray& line : program.service.requestLines().mid(first))
        sent << QString::fromLatin1(line.mid(line.indexOf("/cgi-bin/zabrell/") + 17).split('.').first());
    QCOMPARE(sent, scripts);
    QStringList shown;
    for (const auto& message : program.messages)
        shown << message.caption;
    QCOMPARE(shown, messages);
    // The option was ticked in the window, so finding it here shows that a close that had to wait
    // still saves the settings.
    QVERIFY(program.settingsText().contains("UnlinkClose=1"));
}

// A close that comes while the link at start-up reads the password (an unlock prompt can take a minute) waits for
// the link, as one during a request does: the program never ends before a link it then sends, and with "Unlink On
// Close" it unlinks what it linked.
void LinkControlTest::closeWhileTheStartupReadsThePassword() {
    Program program;
    // The password and the settings must be there before the window is shown, since showing it
    // starts the reading and the link.
    program.store->writePassword(QStringLiteral("pw"));
    program.writeSettings("[Login]\nUsername=joe\n[Setup]\nConnectStartup=1\nUnlinkClose=1\n");
    // Starts true, so the test fails if the store is never read and the hook never runs.
    bool quitBeforeTheLink = true;
    program.store->setWhileReading([&] {
        program.main.window->close();
        quitBeforeTheLink = program.messageLoop.hasQuit();
    });
    program.main.window->show();
    // The link, the unlink and the quit come after show() has returned, so the event loop has to
    // run until they are done.
    QTRY_VERIFY(program.messageLoop.hasQuit());
    QVERIFY(!quitBeforeTheLink);
    QStringList sent;
    for (const QByteArray& line : program.service.requestLines())
        sent << QString::fromLatin1(line.mid(line.indexOf("/cgi-bin/zabrell/") + 17).split('?').first());
    QCOMPARE(sent, (QStringList{QStringLiteral("post.cgi"), QStringLiteral("unpost.cgi")}));
    // The blank after "pw" is the one before "HTTP/1.0": the password is the last parameter of an
    // unlink, and it arrived whole from the store.
    QVERIFY(program.service.requestLines().last().contains("?user=joe&password=pw "));
}

// A script's --link that comes while the link at start-up reads the password waits for the password and the link:
// no request goes out for an account without its password.
void LinkControlTest::commandWhileTheStartupReadsThePassword() {
    Program program;
    program.store->writePassword(QStringLiteral("pw"));
    program.writeSettings("[Login]\nUsername=joe\n[Setup]\nConnectStartup=1\n");
    QByteArrayList answers;
    // The command is given from inside the reading of the password, the moment at which the name
    // is known and the password is not.
    program.store->setWhileReading([&] {
        program.windows.main().answerCommand("link", [&](const QByteArray& line) { answers << line; });
        QCoreApplication::processEvents(); // what the store's own wait runs
    });
    program.main.window->show();
    // Waits until the list is exactly this one line, so the command is answered once and with
    // success.
    QTRY_COMPARE(answers, QByteArrayList{"0 linked"});
    QVERIFY(program.linked());
    // A link request goes on after the password with further parameters, hence the "&" where an
    // unlink has a blank. Every request is checked, so one sent early with an empty password would
    // be found.
    for (const QByteArray& line : program.service.requestLines())
        QVERIFY2(line.contains("?user=joe&password=pw&"), line.constData());
}

// A service that takes the connection and never answers holds a close no longer than the close's bound in all: the
// re-link under way and the unlink at close share it, and the close goes on as after any failed unlink.
void LinkControlTest::closeWithASilentService() {
    Program program;
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.main.passwordEdit->setText(QStringLiteral("pw"));
    program.startLinked();
    program.main.unlinkOnCloseCheck->setChecked(true);
    // Set after startLinked(), whose own link has to succeed. From here on the re-link and the
    // unlink at close both meet the silence.
    program.service.setReplies({FakeReply{{}, {}, false}});
    QElapsedTimer closing;
    connect(&program.service, &FakeService::requestReceived, this, [&](int index) {
        // Request 0 was the link of startLinked(). The unlink at close comes later with a higher
        // number and must not restart the clock.
        if (index == 1) { // the re-link waits: the user closes the window
            closing.start();
            program.main.window->close();
        }
    });
    program.setNetwork(lanWith({"192.0.2.8"}));
    program.look();
    // The count is used below as milliseconds. Adding seconds keeps the finer unit of the two, so
    // this holds as long as CloseBound is in milliseconds; in whole seconds the wait would be a
    // thousand times too short.
    const auto bound = LinkController::CloseBound + std::chrono::seconds(5); // for a loaded machine
    QTRY_VERIFY_WITH_TIMEOUT(program.messageLoop.hasQuit(), static_cast<int>(bound.count()));
    // The clock is valid only if the hook ran, so a run in which no re-link went out fails here
    // instead of passing with a time of nothing.
    QVERIFY2(closing.isValid() && closing.elapsed() < bound.count(), qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(program.messages.last().text, QStringLiteral("Request timed out."));
}

// The rows feel out where a full stop is added, by the code of the last character: a blank (32), a
// bracket (41), a hyphen (45) and a full stop (46) get none, while a slash (47) and letters do.
void LinkControlTest::exceptionText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Not Found"
                           << "Not Found.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    // There is no last character to look at, and the text stays empty instead of becoming a lone
    // full stop.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("closing bracket, 41") << "Connection refused (Error #10061)"
                                         << "Connection refused (Error #10061)";
    QTest::newRow("blank") << "Gone "
                           << "Gone ";
    QTest::newRow("hyphen, 45") << "a-"
                                << "a-";
    QTest::newRow("slash, 47") << "a/"
                               << "a/.";
    // The code of the last letter is 252; read as a signed byte it would be negative and fall on
    // the side that gets no full stop.
    QTest::newRow("non-ASCII") << QStringLiteral("Fehler ü") << QStringLiteral("Fehler ü.");
}

void LinkControlTest::exceptionText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(MessageBoxes::failureText(message), shown);
}

// The failure display as a real modal box: caption, stop icon, plain text, and the program goes on.
void LinkControlTest::realFailureBox() {
    Program program;
    program.start();
    // With no recorder in place the program opens a real box, which is why something in the test
    // must answer it.
    program.messageBoxes.setRecorder({});
    // The reason phrase comes from the service and ends up in the box. The tags in it show whether
    // the box displays it as it is or renders it as rich text.
    program.service.setReplies({FakeService::reply("10", "HTTP/1.0 404 <b>Gone</b>")});
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    // Looks for the box from inside its own event loop, and answers it.
    QTimer answer;
    // The click on Link does not return while the modal box is open, so the box is read and closed
    // from a timer that its event loop serves.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet, or another window may be the modal one: the timer then tries
        // again at its next tick.
        if (!box)
            return;
        answer.stop();
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        format = box->textFormat();
        // Comes last, after everything has been copied out, because the click ends the box and its
        // pointer may not outlive that.
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    program.main.linkButton->click();
    QCOMPARE(caption, Zabrell);
    // The tags are still there as text, and the full stop was added after the ">" as after a
    // letter.
    QCOMPARE(text, QStringLiteral("<b>Gone</b>."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(program.unlinked());
}

// The tests need widgets, so this main makes a QApplication before it runs them.
QTEST_MAIN(LinkControlTest)
#include "tst_linkcontrol.moc"
