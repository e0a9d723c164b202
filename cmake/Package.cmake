# The Debian package of zelvi and zelvi-cli: `cpack -G DEB` in a build tree (or the `package`
# target) writes zelvi_VERSION_ARCH.deb. Its dependencies on shared libraries come from the
# programs themselves through dpkg-shlibdeps; what they load at run time without linking it (the
# QML modules the views import, the fonts they ask for) is listed here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvi)
set(CPACK_PACKAGE_VENDOR "The Zelvi developers")
set(CPACK_PACKAGE_CONTACT "The Zelvi developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files and clipboard contents between devices on the LAN")
set(CPACK_PACKAGE_DESCRIPTION
    "Zelvi sends files, folders, photos, text and clipboard contents between your own devices on the
same local network, with no server and no account. Every running copy finds the others by itself
and keeps one mutually authenticated TLS 1.3 link to each.
.
This package holds the desktop program zelvi and the headless node zelvi-cli.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZELVI_QT)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, fonts-inter, fonts-dejavu-core")
  # DNS-SD goes through the system's avahi-daemon; Chinese text needs a CJK font; Wayland sessions
  # use Qt's Wayland platform rather than XWayland.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, fonts-noto-cjk, qt6-wayland")
endif()

include(CPack)
