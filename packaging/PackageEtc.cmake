# Runs inside cpack after the install into the staging folder: the configuration files that a
# non-/usr build folder put under usr/etc belong in /etc.
foreach(staging IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
  if(IS_DIRECTORY "${staging}/usr/etc")
    file(COPY "${staging}/usr/etc/" DESTINATION "${staging}/etc")
    file(REMOVE_RECURSE "${staging}/usr/etc")
  endif()
endforeach()
