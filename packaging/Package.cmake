# The Debian package that `cpack -G DEB` builds from a build tree: the installed files under /usr, with the
# shared libraries the program links found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zabrell)
set(CPACK_PACKAGE_VENDOR "The Zabrell developers")
set(CPACK_PACKAGE_CONTACT "The Zabrell developers <zabrell@${ZABRELL_SERVICE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a home web or FTP server at one public link")
# Debian shows the long description as it stands, so its lines are kept short.
set(CPACK_PACKAGE_DESCRIPTION "Zabrell tells a linking service when the web or FTP server on this machine
is reachable at the machine's current address and when it is not, links
again when the machine comes back online, registers accounts and updates
an account's e-mail address and offline URL. The password is kept in the
desktop's credential store. Without a desktop it runs as a systemd
service, of a user or of the system.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program is the whole package; its symbols are of no use to an installed copy.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.${ZABRELL_SERVICE_DOMAIN}/zabrell/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QtKeychain opens libsecret with dlopen when the program first uses the credential store, so dpkg-shlibdeps,
# which reads only the linked libraries, cannot see it. Over HTTPS the service's certificate is verified against the
# system's certificate authorities, which no library brings along. The windows are laid out for the widths of
# Liberation Sans; in another face they grow to fit their captions, and look less like themselves.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, ca-certificates, fonts-liberation2 | fonts-liberation")
# On a Wayland desktop (GNOME's default) the program runs there natively with Qt's Wayland plugin; without it, Qt
# falls back to the desktop's X server (Xwayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# systemd reads the system unit anew after an install, an upgrade or a removal, a running system service restarts on
# an upgraded program and stops before its program is removed. Nothing is enabled or started by the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A source package (CPackSourceConfig.cmake) leaves out build trees, the git history and editor caches.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/" "/[.]cache/")

include(CPack)
