# Installing and packaging: `cmake --install` puts the program, its menu entry, its AppStream
# metainfo and its icons under the prefix; `cpack` makes the Debian package of the same files
# (tools/package).
include(GNUInstallDirs)

# The one place of the names the package gives: they name the project alone, never a machine or
# a person (tests/package/run checks the tree for others). The menu entry and the metainfo are
# named after the id; it is also the metainfo's <id>.
set(ZQ_APP_ID "org.zelquarin.Zelquarin")
set(ZQ_WEB_URL "https://zelquarin.example")
set(ZQ_MAINTAINER "Zelquarin maintainers <zelquarin@users.noreply.example.org>")

configure_file(data/app.metainfo.xml.in "${CMAKE_BINARY_DIR}/data/${ZQ_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS zelquarin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES data/app.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
        RENAME "${ZQ_APP_ID}.desktop")
install(FILES "${CMAKE_BINARY_DIR}/data/${ZQ_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY data/icons/hicolor DESTINATION "${CMAKE_INSTALL_DATADIR}/icons"
        FILES_MATCHING PATTERN "*.png")

# Installing needs the program only, not the tests and benchmarks that "all" also builds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The Debian package also carries the files Debian asks of every package. Its version has no
# Debian revision (the package is made here, not from a separate upstream release), which makes
# the changelog's name changelog.gz.
execute_process(COMMAND date -R -u -d "${ZQ_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE ZQ_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(data/changelog.in "${CMAKE_BINARY_DIR}/data/changelog" @ONLY)
configure_file(data/zelquarin.1 "${CMAKE_BINARY_DIR}/data/zelquarin.1" COPYONLY)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/data/changelog.gz" "${CMAKE_BINARY_DIR}/data/zelquarin.1.gz"
  COMMAND gzip -9nfk "${CMAKE_BINARY_DIR}/data/changelog" "${CMAKE_BINARY_DIR}/data/zelquarin.1"
  DEPENDS "${CMAKE_BINARY_DIR}/data/changelog" "${CMAKE_BINARY_DIR}/data/zelquarin.1")
add_custom_target(package_docs ALL
                  DEPENDS "${CMAKE_BINARY_DIR}/data/changelog.gz" "${CMAKE_BINARY_DIR}/data/zelquarin.1.gz")
add_dependencies(zelquarin package_docs)
install(FILES "${CMAKE_BINARY_DIR}/data/zelquarin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES data/copyright "${CMAKE_BINARY_DIR}/data/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelquarin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for Apache Kafka clusters")
# The summary above is the synopsis line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zelquarin keeps a list of saved connections to Apache Kafka clusters and
browses their topics, brokers and consumer groups. It reads a topic's
partitions and recent messages, sends test messages, watches a live test
consumer and writes many messages at once from text or a file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; the interface text is Chinese and needs a CJK font;
# Kerberos sign-in loads the SASL library's GSSAPI plugin, which no library links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-zenhei, libsasl2-modules-gssapi-mit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
