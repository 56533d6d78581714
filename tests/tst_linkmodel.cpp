// The link controller and the scripts' commands held to the link's invariants through thousands of random sequences
// of events: the same world as the fuzz target's, fed random bytes from a fixed seed.
#include "support/LinkWorld.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

class LinkModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void invariantsHold();
};

// ZABRELL_LINK_MODEL_SEED picks other sequences, and ZABRELL_LINK_MODEL_INPUT=FILE replays one input alone; a breach
// leaves its input where the fuzz target, or this test, can replay it.
void LinkModelTest::invariantsHold() {
    if (qEnvironmentVariableIsSet("ZABRELL_LINK_MODEL_INPUT")) {
        QFile file(qEnvironmentVariable("ZABRELL_LINK_MODEL_INPUT"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QString breach = playLinkEvents(file.readAll());
        if (!breach.isEmpty())
            qInfo().noquote() << breach;
        QVERIFY2(breach.isEmpty(), qPrintable(breach.section(u'\n', 0, 0)));
        return;
    }
    constexpr int Sequences = 3000;
    const quint32 seed = qEnvironmentVariableIsSet("ZABRELL_LINK_MODEL_SEED")
                             ? static_cast<quint32>(qEnvironmentVariableIntValue("ZABRELL_LINK_MODEL_SEED"))
                             : 20261218;
    QRandomGenerator random(seed);
    for (int sequence = 0; sequence < Sequences; ++sequence) {
        QByteArray input(random.bounded(8, 400), Qt::Uninitialized);
        for (char& byte : input)
            byte = static_cast<char>(random.bounded(256));
        const QString breach = playLinkEvents(input);
        if (breach.isEmpty())
            continue;
        const QString kept = QDir::temp().filePath(QStringLiteral("link-model-%1-%2").arg(seed).arg(sequence));
        QFile file(kept);
        if (file.open(QIODevice::WriteOnly))
            file.write(input);
        // The story is longer than a failure's message may be.
        qInfo().noquote() << breach;
        QFAIL(qPrintable(QStringLiteral("sequence %1 of seed %2 (kept in %3): %4")
                             .arg(sequence)
                             .arg(seed)
                             .arg(kept, breach.section(u'\n', 0, 0))));
    }
}

QTEST_GUILESS_MAIN(LinkModelTest)
#include "tst_linkmodel.moc"
