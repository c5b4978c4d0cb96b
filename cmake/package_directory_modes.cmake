# Run by cpack over its staging tree before it packs it: every directory there becomes 0755,
# whatever the umask of whoever runs cpack. The installer makes the directories a file needs
# with mkdir, through the umask (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS goes through it
# too), so that under umask 077 the packages would otherwise carry 0700 directories. The files
# need nothing: the installer gives each its mode explicitly.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(directories "${CPACK_TEMPORARY_DIRECTORY}")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND directories "${path}")
  endif()
endforeach()
file(CHMOD ${directories} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
