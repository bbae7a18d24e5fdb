# The release archive: `cpack` in a build tree makes a ZIP with the plug-in,
# fxhost and a short text on installing and checking the plug-in. The win32
# build's archive is the one to ship: Diff.dll, fxhost.exe, INSTALL.txt.
if(DIFF_WIN32)
  set(DIFF_PACKAGE_SYSTEM "win32")
  set(DIFF_PACKAGE_TEXT "${PROJECT_SOURCE_DIR}/tools/fxhost/dist/INSTALL-win32.txt.in")
  set(DIFF_PACKAGE_NEWLINES CRLF)
  install(TARGETS Diff RUNTIME DESTINATION .)
else()
  set(DIFF_PACKAGE_SYSTEM "linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(DIFF_PACKAGE_TEXT "${PROJECT_SOURCE_DIR}/tools/fxhost/dist/INSTALL-linux.txt.in")
  set(DIFF_PACKAGE_NEWLINES UNIX)
  install(TARGETS Diff LIBRARY DESTINATION .)
endif()
if(TARGET fxhost)
  install(TARGETS fxhost RUNTIME DESTINATION .)
endif()
configure_file("${DIFF_PACKAGE_TEXT}" "${CMAKE_BINARY_DIR}/INSTALL.txt" @ONLY
               NEWLINE_STYLE ${DIFF_PACKAGE_NEWLINES})
install(FILES "${CMAKE_BINARY_DIR}/INSTALL.txt" DESTINATION .)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "Diff")
set(CPACK_PACKAGE_VENDOR "Diff")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "Diff-${PROJECT_VERSION}-${DIFF_PACKAGE_SYSTEM}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
