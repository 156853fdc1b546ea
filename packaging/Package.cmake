# The Debian packages: `cpack -G DEB` in a build folder makes two from the install components.
# zel-vora: the tray agent, the snapshot program, the icons and the autostart entry; it
# recommends zel-vora-dashboard: the dashboard app and its server, which reads the snapshot
# program and so depends on zel-vora. Run-time dependencies come from the programs' shared
# libraries (dpkg-shlibdeps), plus python3 for the dashboard server.

set(CPACK_PACKAGE_NAME "zel-vora")
set(CPACK_PACKAGE_VENDOR "Zel Vora")
set(CPACK_PACKAGE_CONTACT "Zel Vora developers <zelvora@users.noreply.github.com>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent dashboard)
set(CPACK_DEBIAN_AGENT_PACKAGE_NAME "zel-vora")
set(CPACK_DEBIAN_DASHBOARD_PACKAGE_NAME "zel-vora-dashboard")
# a placeholder until the project has a site of its own
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelvora.github.io/")
set(CPACK_STRIP_FILES ON)
# the pre-build script also drops the compilers' .comment notes that strip leaves
set(CPACK_ZV_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # a /usr build has one absolute destination (/etc): install into the staging folder through
  # DESTDIR, so it lands in the package and not on this machine
  set(CPACK_SET_DESTDIR ON)
endif()
# configuration into /etc: the agent's autostart entry, a conffile that dpkg keeps as the
# administrator left it (apt purge removes it; after apt remove its TryExec keeps the session from
# running it). The dashboard's package has none.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageEtc.cmake")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/conffiles")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_AGENT_PACKAGE_RECOMMENDS "zel-vora-dashboard")
set(CPACK_DEBIAN_DASHBOARD_PACKAGE_DEPENDS "zel-vora (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# the first line is the synopsis; cpack indents the others and turns the empty one into " ."
set(CPACK_DEBIAN_AGENT_DESCRIPTION "system health in the tray
Zel Vora puts an animated icon into the desktop's tray that moves faster
when the processor is busier, with the processor load and the free disk
space beside it. A click opens a live panel with memory, swap, disk,
battery, trash, network address, uptime and the busiest processes, and
with actions to free memory and close applications.

This package also holds zelvora-snapshot, which prints the same figures
as JSON for scripts and status bars.")
set(CPACK_DEBIAN_DASHBOARD_DESCRIPTION "system health dashboard window with history
The Zel Vora dashboard shows the tray agent's figures in a window, with
charts of the last hour, day and week and a /metrics page for Prometheus,
served on the loopback interface by a small Python program.")
# Debian's copyright and changelog files, in /usr/share/doc/PACKAGE of each package
set(zv_doc_targets)
foreach(component IN ITEMS agent dashboard)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(zv_doc_dir "${CMAKE_BINARY_DIR}/packaging/doc/${package}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${zv_doc_dir}/changelog" @ONLY)
  add_custom_command(
    OUTPUT "${zv_doc_dir}/changelog.gz"
    COMMAND gzip -9nf -k "${zv_doc_dir}/changelog"
    DEPENDS "${zv_doc_dir}/changelog"
    VERBATIM)
  list(APPEND zv_doc_targets "${zv_doc_dir}/changelog.gz")
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${zv_doc_dir}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endforeach()
add_custom_target(zelvora_package_docs ALL DEPENDS ${zv_doc_targets})
set_property(GLOBAL APPEND PROPERTY ZV_INSTALLED_GENERATED_FILES ${zv_doc_targets})

include(CPack)
