// LazyLibrary with real libraries: a function of one that opens is called, and a library or a function that is not
// there gives the caller's failure instead, once or at every call, never a crash.
#include "network/RouterLibraries.h"

#include <QTest>
#include <cstdlib>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>
#include <unistd.h>

class LazyLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callsOrGivesTheFailure_data();
    void callsOrGivesTheFailure();
    void runsOnlyWhatIsThere();
    void opensTheRoutersLibraries();
};

void LazyLibraryTest::callsOrGivesTheFailure_data() {
    QTest::addColumn<QByteArray>("soname");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<int>("expected");

    QTest::newRow("the function of a library that opens") << QByteArray("libc.so.6") << QByteArray("abs") << 7;
    QTest::newRow("a function the library lacks") << QByteArray("libc.so.6") << QByteArray("zabrell_none") << -1;
    QTest::newRow("a library that is not there") << QByteArray("libzabrell-none.so.0") << QByteArray("abs") << -1;
}

void LazyLibraryTest::callsOrGivesTheFailure() {
    QFETCH(QByteArray, soname);
    QFETCH(QByteArray, function);
    QFETCH(int, expected);

    const LazyLibrary library(soname.constData());
    // Twice: a library that did not open is not opened again, and still answers.
    for (int time = 0; time < 2; ++time)
        QCOMPARE(library.call<int(int)>(function.constData(), -1, -7), expected);
}

// Seeding libc's sequence shows whether the call ran: a function from the library that is not there does nothing.
void LazyLibraryTest::runsOnlyWhatIsThere() {
    std::srand(7);
    const int firstAfterSeven = std::rand();

    std::srand(1);
    const LazyLibrary missing("libzabrell-none.so.0");
    missing.run<void(unsigned)>("srand", 7u);
    QVERIFY(std::rand() != firstAfterSeven);

    const LazyLibrary libc("libc.so.6");
    libc.run<void(unsigned)>("srand", 7u);
    QCOMPARE(std::rand(), firstAfterSeven);
}

// The sonames found when the program was built name the libraries installed beside it, and their functions answer:
// with no default route here or not, libnatpmp opens its socket or says why not, never our stand-in failure.
void LazyLibraryTest::opensTheRoutersLibraries() {
    natpmp_t natpmp{};
    natpmp.s = -1;
    const int opened = natPmpLibrary().call<decltype(initnatpmp)>("initnatpmp", 1, &natpmp, 0, in_addr_t{0});
    QVERIFY2(opened != 1, "libnatpmp did not open");
    if (opened == 0)
        natPmpLibrary().call<decltype(closenatpmp)>("closenatpmp", 1, &natpmp);
    else if (natpmp.s >= 0)
        ::close(natpmp.s); // libnatpmp leaves it open when it finds no router
    QVERIFY(miniUpnpLibrary().call<decltype(strupnperror)>("strupnperror", nullptr, 401) != nullptr);
}

QTEST_GUILESS_MAIN(LazyLibraryTest)
#include "tst_lazylibrary.moc"
