# The Debian package: `cpack -G DEB` in a build folder. Run-time dependencies come from the
# programs' shared libraries (dpkg-shlibdeps), plus python3 for the dashboard server.

set(CPACK_PACKAGE_NAME "zel-vora")
set(CPACK_PACKAGE_VENDOR "Zel Vora")
set(CPACK_PACKAGE_CONTACT "Zel Vora developers <zelvora@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system health in the tray and a dashboard window")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # a /usr build has one absolute destination (/etc): install into the staging folder through
  # DESTDIR, so it lands in the package and not on this machine
  set(CPACK_SET_DESTDIR ON)
endif()
# configuration into /etc: the autostart entry, a conffile that dpkg keeps as the administrator
# left it (apt purge removes it; after apt remove its TryExec keeps the session from running it)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageEtc.cmake")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/conffiles")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# the synopsis is the summary above; cpack indents these lines and turns the empty one into " ."
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zel Vora puts an animated icon into the desktop's tray that moves faster
when the processor is busier, with the processor load and the free disk
space beside it. A click opens a live panel with memory, swap, disk,
battery, trash, network address, uptime and the busiest processes, and
with actions to free memory and close applications.

The dashboard window shows the same figures with charts of the last hour
and day, served on the loopback interface by a small Python program.")
# Debian's copyright and changelog files in /usr/share/doc/zel-vora
set(zv_doc_dir "${CMAKE_BINARY_DIR}/packaging/doc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${zv_doc_dir}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${zv_doc_dir}/changelog.gz"
  COMMAND gzip -9nf -k "${zv_doc_dir}/changelog"
  DEPENDS "${zv_doc_dir}/changelog"
  VERBATIM)
add_custom_target(zelvora_package_docs ALL DEPENDS "${zv_doc_dir}/changelog.gz")
set_property(GLOBAL APPEND PROPERTY ZV_INSTALLED_GENERATED_FILES "${zv_doc_dir}/changelog.gz")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${zv_doc_dir}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zel-vora")

include(CPack)
