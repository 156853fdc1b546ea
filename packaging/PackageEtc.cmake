# Runs inside cpack after the install into the staging folder.
# - The stripped programs lose their .comment section too (the compilers' version notes).
# - A build folder whose prefix is not /usr installed its configuration under usr/etc: it belongs in
#   /etc. The autostart entry stays a real file there, a conffile of the agent's package (see
#   conffiles): an administrator's change to it (Hidden=true to keep the agent from starting)
#   outlives upgrades and reinstalls.
# A package made of components is staged one folder per component below the install directory.
set(stagings)
foreach(top IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
  list(APPEND stagings "${top}")
  file(GLOB parts LIST_DIRECTORIES true "${top}/*")
  foreach(part IN LISTS parts)
    if(IS_DIRECTORY "${part}/usr")
      list(APPEND stagings "${part}")
    endif()
  endforeach()
endforeach()
foreach(staging IN LISTS stagings)
  if(IS_DIRECTORY "${staging}/usr/etc")
    file(COPY "${staging}/usr/etc/" DESTINATION "${staging}/etc")
    file(REMOVE_RECURSE "${staging}/usr/etc")
  endif()
endforeach()

foreach(staging IN LISTS stagings)
  file(GLOB programs "${staging}/usr/bin/*")
  foreach(program IN LISTS programs)
    if(CPACK_ZV_OBJCOPY AND NOT IS_SYMLINK "${program}")
      execute_process(COMMAND "${CPACK_ZV_OBJCOPY}" --remove-section=.comment "${program}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "objcopy failed on ${program}")
      endif()
    endif()
  endforeach()
endforeach()
