# Runs inside cpack after the install into the staging folder.
# - A build folder whose prefix is not /usr installed its configuration under usr/etc: it belongs in /etc.
# - The autostart entry is kept in /usr/share/zel-vora/autostart, with a link to it in
#   /etc/xdg/autostart: dpkg then removes it with the package (`apt remove`), where a file in /etc
#   would have to be a conffile and stay behind until purge. The desktops read the link as the entry.
foreach(staging IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
  if(IS_DIRECTORY "${staging}/usr/etc")
    file(COPY "${staging}/usr/etc/" DESTINATION "${staging}/etc")
    file(REMOVE_RECURSE "${staging}/usr/etc")
  endif()
  set(entry "${staging}/etc/xdg/autostart/zelvora-menu.desktop")
  if(EXISTS "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(MAKE_DIRECTORY "${staging}/usr/share/zel-vora/autostart")
    file(RENAME "${entry}" "${staging}/usr/share/zel-vora/autostart/zelvora-menu.desktop")
    file(CREATE_LINK "/usr/share/zel-vora/autostart/zelvora-menu.desktop" "${entry}" SYMBOLIC)
  endif()
endforeach()
