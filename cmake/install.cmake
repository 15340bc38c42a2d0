# Install rules and the Debian package (cpack -G DEB, see scripts/package).
# Included last by the top CMakeLists.txt, so every program target is known;
# a program that is not built (the desktop program without Qt) is left out.

include(GNUInstallDirs)

set(QX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QX_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DATADIR}/brevonix/examples)
set(QX_SERVICE_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/brevonix)
set(QX_SERVICE_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(QX_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

foreach(program brevonix-cli secs-sim Brevonix)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB qx_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
install(FILES ${qx_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples)
configure_file(${QX_PACKAGING_DIR}/line1.ini.in ${QX_GENERATED_DIR}/line1.ini @ONLY)
install(FILES ${QX_GENERATED_DIR}/line1.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples)

configure_file(${QX_PACKAGING_DIR}/brevonix-cli@.service.in
               ${QX_GENERATED_DIR}/brevonix-cli@.service @ONLY)
install(FILES ${QX_GENERATED_DIR}/brevonix-cli@.service DESTINATION lib/systemd/system)
install(FILES ${QX_PACKAGING_DIR}/brevonix.sysusers DESTINATION lib/sysusers.d
        RENAME brevonix.conf)

# Man pages go in gzip-compressed, as Debian expects them.
set(qx_man_pages brevonix-cli secs-sim)
if(TARGET Brevonix)
  list(APPEND qx_man_pages Brevonix)
endif()
set(qx_man_outputs)
foreach(page ${qx_man_pages})
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  set(out ${QX_GENERATED_DIR}/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9n -c ${src} > ${out}
    DEPENDS ${src}
    COMMENT "Compressing man page ${page}.1")
  list(APPEND qx_man_outputs ${out})
endforeach()
add_custom_target(qx_man_pages ALL DEPENDS ${qx_man_outputs})
install(FILES ${qx_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET Brevonix)
  # BrevonixE, the English variant, is a second name of the same program.
  file(CREATE_LINK Brevonix ${QX_GENERATED_DIR}/BrevonixE SYMBOLIC)
  file(CREATE_LINK Brevonix.1.gz ${QX_GENERATED_DIR}/BrevonixE.1.gz SYMBOLIC)
  install(FILES ${QX_GENERATED_DIR}/BrevonixE DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QX_GENERATED_DIR}/BrevonixE.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QX_PACKAGING_DIR}/brevonix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QX_PACKAGING_DIR}/brevonix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevonix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SECS-I / HSMS protocol converter for semiconductor equipment")
set(CPACK_PACKAGE_DESCRIPTION
    "Holds a SECS-I link (RS-232 or TCP) and an HSMS link open at once and relays\n"
    "every SECS-II message unchanged between them, with trace files. Contains the\n"
    "desktop program Brevonix, the console program brevonix-cli with a systemd\n"
    "service per line, and the simulator secs-sim.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The unit and the service example name installed paths: the package keeps them.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brevonix maintainers <brevonix@example.com>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) turns the programs' shared libraries into Debian dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QX_PACKAGING_DIR}/postinst ${QX_PACKAGING_DIR}/prerm ${QX_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
