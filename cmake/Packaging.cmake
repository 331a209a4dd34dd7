# What `cmake --install` puts in place and how CPack makes the Debian package
# of it (scripts/package). Paths follow the FHS under the install prefix;
# the package installs under /usr.
include(GNUInstallDirs)

set(VELMORA_MAINTAINER
    "Tessmark Velmora maintainers <maintainers@users.noreply.c-seed-fd123196.example>")
set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

# The changelog's newest entry names the version being packaged: a release
# that bumps one and not the other stops here.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()

# Debian keeps manual pages and changelogs gzipped, without a time stamp in
# the header (-n) so the same sources give the same bytes.
find_program(VELMORA_GZIP gzip REQUIRED)
set(velmora_gzipped)
function(velmora_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9 -n -c \"$2\" >\"$3\"" sh ${VELMORA_GZIP} ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(velmora_gzipped ${velmora_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_dir})
foreach(tool velmora-decrypt velmora-keygen velmora-seal)
  velmora_gzip(${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 ${packaging_dir}/${tool}.1.gz)
endforeach()
velmora_gzip(${PROJECT_SOURCE_DIR}/docs/debian/changelog ${packaging_dir}/changelog.gz)
if(VELMORA_GUI)
  velmora_gzip(${PROJECT_SOURCE_DIR}/docs/man/tessmark-velmora.1
               ${packaging_dir}/tessmark-velmora.1.gz)
endif()
add_custom_target(velmora_packaging_files ALL DEPENDS ${velmora_gzipped})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS velmora-decrypt velmora-keygen velmora-seal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/velmora-decrypt.1.gz ${packaging_dir}/velmora-keygen.1.gz
              ${packaging_dir}/velmora-seal.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${VELMORA_DOC_DIR})
if(VELMORA_GUI)
  install(TARGETS tessmark-velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_dir}/tessmark-velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/desktop/${VELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/desktop/${VELMORA_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # Drawn from the SVG at build time (app/), for desktops without an SVG loader.
  install(FILES ${VELMORA_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/desktop/${VELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Tessmark Velmora")
set(CPACK_PACKAGE_CONTACT ${VELMORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decrypt a hybrid zip with an RSA private key")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# tessmark-velmora_<version>_amd64.deb: no Debian revision for a native package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description, below the summary that CPack puts on the Description
# line; "." stands for an empty line, as in any control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tessmark Velmora opens an encrypted data package, a hybrid zip, with the
user's RSA private key and writes the ZIP archive sealed inside it, byte for
byte, into a chosen folder. A hybrid zip holds an AES key wrapped with RSA
(PKCS #1 v1.5) and the inner archive sealed with that key in AES-GCM.
.
The package holds the window (tessmark-velmora), the same decryption on
the command line (velmora-decrypt), and the sender's side: velmora-keygen
makes the recipient's key pair, velmora-seal seals an archive for it.")
include(CPack)
