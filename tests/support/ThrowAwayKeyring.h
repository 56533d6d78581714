// ThrowAwayKeyring: whether a test may use the keyring, for the tests that link Qt Test.
#pragma once

#include <QTest>

// Only the throw-away keyring of scripts/with-keyring, never the user's own, which holds the real entry. Without it
// the test skips, or fails under CI, where the keyring must be there.
inline bool throwAwayKeyringPresent() {
    if (qEnvironmentVariableIsSet("ZABRELL_THROWAWAY_KEYRING"))
        return true;
    const char* const why = "No throw-away keyring: run the test inside scripts/with-keyring";
    if (qEnvironmentVariableIsSet("CI"))
        QTest::qFail(why, __FILE__, __LINE__);
    else
        QTest::qSkip(why, __FILE__, __LINE__);
    return false;
}
