// Opening the credential store's part, and handing over to it.
#include "storage/KeychainPart.h"

#include "loading/LazyLibrary.h"
#include "storage/KeychainPartEntries.h"

#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace {

// The folder of the program's part, or of the test, that this code was linked into.
std::filesystem::path folderOfThisCode() {
    // The address of this very function leads the dynamic loader to the link map of the object
    // holding it, whose l_name is the path it was loaded from; it is empty for the main
    // executable.
    Dl_info info{};
    link_map* image = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&folderOfThisCode), &info, reinterpret_cast<void**>(&image), RTLD_DL_LINKMAP) !=
            0 &&
        image && image->l_name && image->l_name[0] != '\0')
        return std::filesystem::path(image->l_name).parent_path();
    // Linked into the executable itself, which the dynamic loader names by no path.
    std::error_code unknown;
    return std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path();
}

} // namespace

const LazyLibrary& keychainPart() {
    // Built on the first call and shared by all later ones, so the folder is worked out once.
    static const LazyLibrary part(folderOfThisCode() / "zabrell-keychain.so");
    return part;
}

// Only a reference to `part` is kept: it must outlive this object, since the store's code, its
// destructor included, lives in that library.
KeychainOnFirstUse::KeychainOnFirstUse(std::chrono::milliseconds guardTimeout, const LazyLibrary& part)
    : m_part(part)
    , m_guardTimeout(guardTimeout) {
}

KeychainOnFirstUse::~KeychainOnFirstUse() = default;

CredentialStore* KeychainOnFirstUse::store() {
    // A null result is not remembered as final: the next read or write asks the part again. Once
    // made, the store is kept, and with it the guard time it has left.
    if (!m_store)
        m_store.reset(
            m_part.call<decltype(zabrellNewKeychainStore)>("zabrellNewKeychainStore", nullptr, m_guardTimeout.count()));
    return m_store.get();
}

QString KeychainOnFirstUse::problem() const {
    return QStringLiteral("The desktop's credential store cannot be used: Zabrell's part for it cannot be opened (%1).")
        .arg(QString::fromStdString(m_part.problem()));
}

PasswordRead KeychainOnFirstUse::readPassword() {
    CredentialStore* const opened = store();
    return opened ? opened->readPassword() : PasswordRead::failure(problem());
}

PasswordWrite KeychainOnFirstUse::writePassword(const QString& password) {
    CredentialStore* const opened = store();
    return opened ? opened->writePassword(password) : PasswordWrite::failure(problem());
}

bool busHasSecretService(const QString& address, const QDeadlineTimer& deadline) {
    // The deadline crosses as the milliseconds left, 0 once it has passed and -1 if it never
    // expires; false is the answer when the part cannot be opened.
    return keychainPart().call<decltype(zabrellBusHasSecretService)>("zabrellBusHasSecretService", false, address,
                                                                     deadline.remainingTime());
}
