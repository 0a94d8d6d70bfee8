include(CMakePackageConfigHelpers)

# A host links orva::preview, orva::inlay, orva::archivefs and orva::sftpfs, the same names as
# inside this build. The areas below the preview library come with it.
foreach(area base vfs picture highlighter)
  set_target_properties(orva-${area} PROPERTIES EXPORT_NAME ${area})
endforeach()
set_target_properties(orva-preview PROPERTIES EXPORT_NAME preview)
set_target_properties(orva-inlay PROPERTIES EXPORT_NAME inlay)
set_target_properties(orva-archivefs PROPERTIES EXPORT_NAME archivefs)
set_target_properties(orva-sftpfs PROPERTIES EXPORT_NAME sftpfs)
# The codec link targets travel with the package, so a host links the same archives.
foreach(codec gif turbojpeg webp webpdemux exif pcre2)
  set_target_properties(orva_${codec} PROPERTIES EXPORT_NAME codec_${codec})
endforeach()

install(DIRECTORY include/orva DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orva-base orva-vfs orva-picture orva-highlighter
                orva-preview orva-inlay orva-archivefs orva-sftpfs orva_gif orva_turbojpeg orva_webp orva_webpdemux orva_exif
                orva_pcre2
        EXPORT orvaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The lexing module, where the highlighter looks for it (see src/highlighter/ksyntax/module_build.h.in).
# No host links it, so it is no part of the exported targets.
install(TARGETS orva-lexing LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orva)
install(TARGETS orva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The previewer and cleaner for file managers run the orva installed next to them.
install(TARGETS orva_preview_command orva_clear_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/orva/share/file-managers/nnn-orva
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orva)
# The command's manual page (written by tools/orva with the version and the browser's keys) and
# its shell completions, where man, bash-completion, zsh and fish look for them under the prefix.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orva.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/orva/share/completions/orva.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orva)
install(FILES tools/orva/share/completions/_orva
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES tools/orva/share/completions/orva.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(EXPORT orvaTargets NAMESPACE orva:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orva)

configure_package_config_file(cmake/orvaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orva)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/orvaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orva)

# The .pc files find their prefix from where they lie, so an install into any --prefix works.
file(RELATIVE_PATH ORVA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
foreach(pc orva-preview orva-inlay orva-archivefs orva-sftpfs)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
