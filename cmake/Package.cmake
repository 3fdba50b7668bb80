# The Debian package, built by scripts/package.sh with CPack's DEB generator
# from the install rules: the programs in bin, the provider in lib/talvorn,
# the manual pages, the bash completions, and the copyright file and
# changelog that Debian asks for.

set(TALVORN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/talvorn-wallet)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(talvorn_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${TALVORN_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvorn-wallet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TALVORN_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies as dpkg-shlibdeps computes them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Tab completion is read by Debian's bash-completion; without it the
# completion file lies unused. show --qr loads libqrencode when it draws a
# code, which dpkg-shlibdeps cannot see: every other command runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, libqrencode4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "wallet for the TALVORN main network, with ML-DSA-87 keys
talvorn-wallet keeps one ML-DSA-87 (FIPS 204) key pair in a local wallet file,
derives its address as a SHA3-512 commitment to the public key, and talks to
the chain's node only over the node's loopback TEXT RPC: the node builds
transactions, the wallet signs their hash locally, and the private key never
goes on the wire.
.
The package also holds talvorn-devnode, a local development node that speaks
the same RPC, and an ML-DSA-87 provider over OpenSSL 3.5 in a private
directory, which the programs load when liboqs is not installed.")
include(CPack)
