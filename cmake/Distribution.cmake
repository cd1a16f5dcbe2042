# What an installation holds and how it is packaged: the executable, the manual page (made from
# dist/sorafumi.1.scd with scdoc, the version filled in from project()) and the bash and zsh
# completions, installed with `cmake --install` (prefix /usr/local unless told otherwise) and
# packaged for Debian with `cpack -G DEB` in the build folder.

include(GNUInstallDirs)

find_program(SCDOC_EXECUTABLE scdoc)
find_program(GZIP_EXECUTABLE gzip)
if(NOT SCDOC_EXECUTABLE OR NOT GZIP_EXECUTABLE)
  message(FATAL_ERROR "The manual page is made with scdoc and gzip (Debian: sudo apt-get install "
                      "scdoc gzip, or run scripts/install-deps.sh).")
endif()
configure_file(dist/sorafumi.1.scd "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.scd" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1" "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.gz"
  COMMAND "${SCDOC_EXECUTABLE}" < "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.scd"
          > "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1"
  COMMAND "${GZIP_EXECUTABLE}" -9 -n -f -k "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.scd"
  COMMENT "Making the manual page"
  VERBATIM)
add_custom_target(manual_page ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.gz")
add_dependencies(sorafumi manual_page)

install(TARGETS sorafumi RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/sorafumi.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES dist/completion/sorafumi.bash
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME sorafumi)
install(FILES dist/completion/_sorafumi DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")

# The Debian package: sorafumi_<version>_<arch>.deb, or sorafumi-vulkan_… for the Vulkan build,
# which stands in for the other. Depends are what the executable's shared libraries need
# (dpkg-shlibdeps), and ffmpeg, which converts every input. Nothing is written at install time:
# the speech models and the downloader come on first use into the user's own data folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorafumi)
if(SORAFUMI_GPU STREQUAL "vulkan")
  set(CPACK_PACKAGE_NAME sorafumi-vulkan)
  set(CPACK_DEBIAN_PACKAGE_PROVIDES sorafumi)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS sorafumi)
  set(CPACK_DEBIAN_PACKAGE_REPLACES sorafumi)
endif()
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transcribe Japanese speech into time-stamped Markdown")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "transcribe Japanese speech into time-stamped Markdown\n"
    "sorafumi turns the Japanese speech of local audio and video files, and of web links,\n"
    "into one Markdown transcript per input, every phrase on its own line stamped with its\n"
    "time. Recognition runs locally with whisper.cpp; links are saved with yt-dlp, which it\n"
    "installs and verifies itself on first use.")
set(CPACK_PACKAGE_CONTACT "sorafumi developers <sorafumi-dev@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
