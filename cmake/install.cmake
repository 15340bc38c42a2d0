# Install rules and the Debian packages (cpack -G DEB, see scripts/package).
# Included last by the top CMakeLists.txt, so every program target is known.
# Two packages: "brevonix" (component cli: brevonix-cli, secs-sim, the service,
# examples and documents; no GUI libraries) and "brevonix-desktop" (component
# desktop: the desktop program), which is left out when Qt is not there.

include(GNUInstallDirs)

set(QX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QX_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DATADIR}/brevonix/examples)
set(QX_SERVICE_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/brevonix)
set(QX_SERVICE_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(QX_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME cli)
install(TARGETS brevonix-cli secs-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET Brevonix)
  install(TARGETS Brevonix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
endif()

file(GLOB qx_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
install(FILES ${qx_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples COMPONENT cli)
configure_file(${QX_PACKAGING_DIR}/line1.ini.in ${QX_GENERATED_DIR}/line1.ini @ONLY)
install(FILES ${QX_GENERATED_DIR}/line1.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples
        COMPONENT cli)

configure_file(${QX_PACKAGING_DIR}/brevonix-cli@.service.in
               ${QX_GENERATED_DIR}/brevonix-cli@.service @ONLY)
install(FILES ${QX_GENERATED_DIR}/brevonix-cli@.service DESTINATION lib/systemd/system
        COMPONENT cli)
install(FILES ${QX_PACKAGING_DIR}/brevonix.sysusers DESTINATION lib/sysusers.d
        RENAME brevonix.conf COMPONENT cli)

# The user guide, the reference documents and the copyright file; the desktop
# package keeps its own copyright file, as every Debian package must.
file(GLOB qx_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${qx_docs} ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix COMPONENT cli)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix COMPONENT cli)
install(FILES ${QX_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix
        COMPONENT cli)
if(TARGET Brevonix)
  install(FILES ${QX_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix-desktop COMPONENT desktop)
endif()

# Man pages go in gzip-compressed, as Debian expects them, with the version
# and its date filled in.
string(REPLACE "." "-" QX_VERSION_DATE_ISO ${QX_VERSION_DATE})
set(qx_man_pages brevonix-cli secs-sim)
if(TARGET Brevonix)
  list(APPEND qx_man_pages Brevonix)
endif()
set(qx_man_outputs)
foreach(page ${qx_man_pages})
  set(src ${QX_GENERATED_DIR}/${page}.1)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${src} @ONLY)
  set(out ${QX_GENERATED_DIR}/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9n -c ${src} > ${out}
    DEPENDS ${src}
    COMMENT "Compressing man page ${page}.1")
  list(APPEND qx_man_outputs ${out})
  set(component cli)
  if(page STREQUAL "Brevonix")
    set(component desktop)
  endif()
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(qx_man_pages ALL DEPENDS ${qx_man_outputs})

if(TARGET Brevonix)
  # BrevonixE, the English variant, is a second name of the same program.
  file(CREATE_LINK Brevonix ${QX_GENERATED_DIR}/BrevonixE SYMBOLIC)
  file(CREATE_LINK Brevonix.1.gz ${QX_GENERATED_DIR}/BrevonixE.1.gz SYMBOLIC)
  install(FILES ${QX_GENERATED_DIR}/BrevonixE DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT desktop)
  install(FILES ${QX_GENERATED_DIR}/BrevonixE.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT desktop)
  install(FILES ${QX_PACKAGING_DIR}/brevonix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT desktop)
  install(FILES ${QX_PACKAGING_DIR}/brevonix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevonix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET Brevonix)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME brevonix)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME brevonix-desktop)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SECS-I / HSMS protocol converter for semiconductor equipment")
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "SECS-I / HSMS protocol converter for semiconductor equipment\n"
    "Holds a SECS-I link (RS-232 or TCP) and an HSMS link open at once and relays\n"
    "every SECS-II message unchanged between them, with trace files. Contains the\n"
    "console program brevonix-cli with a systemd service per line, the simulator\n"
    "secs-sim, the examples and the user guide; it needs no graphical libraries.")
string(REPLACE ";" "" CPACK_COMPONENT_CLI_DESCRIPTION "${CPACK_COMPONENT_CLI_DESCRIPTION}")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "SECS-I / HSMS protocol converter: the desktop program\n"
    "The desktop program Brevonix (and BrevonixE) with its two trace panes,\n"
    "for a machine with a display.")
string(REPLACE ";" "" CPACK_COMPONENT_DESKTOP_DESCRIPTION "${CPACK_COMPONENT_DESKTOP_DESCRIPTION}")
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
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "adduser")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${QX_PACKAGING_DIR}/postinst ${QX_PACKAGING_DIR}/prerm ${QX_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
