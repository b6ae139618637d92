# Installation under a prefix (GNU layout) and the .deb CPack makes of it. The programs find
# their data directory at run time (beside the program only where a "data" directory is
# there, else the user's), so the installed tree holds no data directory.
include(GNUInstallDirs)

if(ORVENLIX_HAVE_cc)
  install(TARGETS orvenlix-cli orvenlix-genlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/orvenlix-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/orvenlix-cli
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  install(FILES ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions/_orvenlix-cli
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
  # The ClickHouse table and fleet queries for the console's records (README).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/clickhouse DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvenlix)
endif()
if(ORVENLIX_HAVE_ui)
  install(TARGETS orvenlix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/orvenlix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/orvenlix
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  install(FILES ${CMAKE_BINARY_DIR}/share/zsh/vendor-completions/_orvenlix
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvenlix.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvenlix.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvenlix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvenlix)
set(CPACK_PACKAGE_VENDOR Orvenlix)
set(CPACK_PACKAGE_CONTACT "Orvenlix maintainers <orvenlix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline analyser of a web firewall's CC (HTTP-flood) block log")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvenlix classifies every blocked request of the log by attack method and target, judges it, locates the sources offline from an ip2region database and writes reports, exports and block lists. orvenlix-cli is the console program, orvenlix the Qt 5 desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The runtime libraries the programs link against, as dpkg-shlibdeps finds their packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTPS downloads need the CA certificates; the desktop's Chinese dialog buttons and texts
# need Qt's translations and a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, qttranslations5-l10n, fonts-noto-cjk")
include(CPack)
