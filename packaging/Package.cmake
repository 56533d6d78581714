# The Debian packages that `cpack -G DEB` builds from a build tree, the installed files under /usr with the shared
# libraries each one links found by dpkg-shlibdeps. Two packages, as Debian splits a program with a graphical part:
#   zabrell-headless   the program, its part without a desktop, the systemd units and the commands for scripts: what a
#                      server needs, and no graphical library;
#   zabrell            the window's part, the menu entry, the icons and the AppStream metadata, on top of the first.
# The install rules put each file into the component of its package (see app/ and packaging/CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zabrell)
set(CPACK_PACKAGE_VENDOR "The Zabrell developers")
set(CPACK_PACKAGE_CONTACT "The Zabrell developers <zabrell@${ZABRELL_SERVICE_DOMAIN}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program is the whole package; its symbols are of no use to an installed copy.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL headless desktop)
# The window runs the program of the headless package, of the very same build.
set(CPACK_COMPONENT_DESKTOP_DEPENDS headless)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME ${ZABRELL_HEADLESS_PACKAGE})
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${ZABRELL_DESKTOP_PACKAGE})

# Revision 2 split the one package of revision 1 in two.
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.${ZABRELL_SERVICE_DOMAIN}/zabrell/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each description's first line is its summary. Debian shows the long description as it stands, so its lines are kept
# short.
set(CPACK_DEBIAN_HEADLESS_DESCRIPTION "keeps a home web or FTP server at one public link (without a desktop)
Zabrell tells a linking service when the web or FTP server on this machine
is reachable at the machine's current address and when it is not, and links
again when the machine comes back online or its address changes.
This package runs it without a desktop, as a systemd service of a user or
of the system, with the commands zabrell --link, --unlink and --status for
scripts. It needs no display and no graphical library: install the package
zabrell for the window.")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "keeps a home web or FTP server at one public link
Zabrell tells a linking service when the web or FTP server on this machine
is reachable at the machine's current address and when it is not, links
again when the machine comes back online, registers accounts and updates
an account's e-mail address and offline URL. The password is kept in the
desktop's credential store.
This package has the window, the menu entry and the icons; the program and
its service without a desktop are in zabrell-headless.")

# zabrell-headless. Over HTTPS the service's certificate is verified against the system's certificate authorities,
# which no library brings along. QtKeychain opens libsecret with dlopen, so dpkg-shlibdeps, which reads only the linked
# libraries, cannot see it; without a desktop it is used only where a keyring already runs in the user's session,
# which a server seldom has, so it is recommended rather than required. (QtKeychain's own package recommends a keyring,
# GNOME's, which brings GTK along: a server installs with --no-install-recommends.)
set(CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS "ca-certificates")
# libnatpmp and libminiupnpc are opened when the program first asks a router, not linked, so dpkg-shlibdeps cannot see
# them either: they are required by the names of the packages that hold them on the building machine.
function(zabrell_require_package_of library soname)
    get_filename_component(folder ${library} DIRECTORY)
    execute_process(COMMAND dpkg-query --search ${folder}/${soname} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                    ERROR_QUIET)
    if(failed OR NOT owner MATCHES "^([^:,]+)")
        message(WARNING "no Debian package holds ${folder}/${soname}: the package will not require it")
        return()
    endif()
    set(CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS "${CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
zabrell_require_package_of(${NATPMP_LIBRARY} ${NATPMP_SONAME})
zabrell_require_package_of(${MINIUPNPC_LIBRARY} ${MINIUPNPC_SONAME})
set(CPACK_DEBIAN_HEADLESS_PACKAGE_RECOMMENDS "libsecret-1-0")
# It takes the program, its part without a desktop and the units over from the one package of revision 1.
set(CPACK_DEBIAN_HEADLESS_PACKAGE_BREAKS "zabrell (<< 1.0-2)")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_REPLACES "zabrell (<< 1.0-2)")
# systemd reads the system unit anew after an install, an upgrade or a removal, a running system service restarts on
# an upgraded program and stops before its program is removed. Nothing is enabled or started by the package.
set(CPACK_DEBIAN_HEADLESS_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# zabrell: the window remembers the password in the desktop's keyring, through libsecret. The windows are laid out
# for the widths of Liberation Sans; in another face they grow to fit their captions, and look less like themselves.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libsecret-1-0, fonts-liberation2 | fonts-liberation")
# On a Wayland desktop (GNOME's default) the program runs there natively with Qt's Wayland plugin; without it, Qt
# falls back to the desktop's X server (Xwayland).
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "qt6-wayland")

# A source package (CPackSourceConfig.cmake) leaves out build trees, the git history and editor caches.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/" "/[.]cache/")

include(CPack)
