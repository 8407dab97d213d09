# Install step: writes bin/wkup-init with the paths of this installation
# (the prefix given to cmake --install; file(INSTALL) adds DESTDIR itself).
# Expects WKUP_INIT_SOURCE, WKUP_INIT_STAGE and the relative or absolute
# WKUP_BINDIR, WKUP_DATADIR and WKUP_LIBEXECDIR.
function(wkup_installed_path variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    # A relative prefix counts from where cmake --install runs, as for every other file.
    get_filename_component(path "${CMAKE_INSTALL_PREFIX}/${dir}" ABSOLUTE)
    set(${variable} "${path}" PARENT_SCOPE)
  endif()
endfunction()

wkup_installed_path(WKUP_SHARE_DIR "${WKUP_DATADIR}/wkup")
wkup_installed_path(libexec_dir "${WKUP_LIBEXECDIR}/wkup")
wkup_installed_path(bin_dir "${WKUP_BINDIR}")
set(WKUP_VOICE_PROGRAM "${libexec_dir}/zfax")
set(WKUP_PROGRAM "${bin_dir}/wkup")
# The script holds these in single quotes.
string(REPLACE "'" "'\\''" WKUP_SHARE_DIR "${WKUP_SHARE_DIR}")
string(REPLACE "'" "'\\''" WKUP_VOICE_PROGRAM "${WKUP_VOICE_PROGRAM}")
string(REPLACE "'" "'\\''" WKUP_PROGRAM "${WKUP_PROGRAM}")
# One staged copy per destination, so that installs side by side do not mix.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${WKUP_INIT_STAGE}/${destination}/wkup-init")
configure_file("${WKUP_INIT_SOURCE}" "${staged}" @ONLY)
file(INSTALL "${staged}" DESTINATION "${bin_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
