# Runs inside cpack after the install into the staging folder.
# A build folder whose prefix is not /usr installed its configuration under usr/etc: it belongs in
# /etc. The autostart entry stays a real file there, a conffile (see conffiles): an administrator's
# change to it (Hidden=true to keep the agent from starting) outlives upgrades and reinstalls.
foreach(staging IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
  if(IS_DIRECTORY "${staging}/usr/etc")
    file(COPY "${staging}/usr/etc/" DESTINATION "${staging}/etc")
    file(REMOVE_RECURSE "${staging}/usr/etc")
  endif()
endforeach()
