# Install rules and the Debian packages (cpack -G DEB, see scripts/package).
# Included last by the top CMakeLists.txt, so every program target is known.
# Four packages: "brevonix" (component cli: brevonix-cli, secs-sim, the service,
# examples and documents; no GUI libraries), "brevonix-desktop" (component
# desktop: the desktop program), which is left out when Qt is not there,
# "libbrevonix-comm0" (component lib: the shared library) and
# "libbrevonix-comm-dev" (component dev: headers, the .so link, the static
# archive, pkg-config and CMake files, section-3 man pages, the library examples).
#
# The programs of brevonix and brevonix-desktop link the communication library
# statically, as the tree's tests do: the converter is tested and shipped as
# one build, and does not change when another version of libbrevonix-comm0 is
# installed beside it. So neither package depends on libbrevonix-comm0.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QX_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DATADIR}/brevonix/examples)
set(QX_SERVICE_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/brevonix)
set(QX_SERVICE_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(QX_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME cli)
install(TARGETS brevonix-cli secs-sim qxsc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET Brevonix)
  install(TARGETS Brevonix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
endif()

file(GLOB qx_examples LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
install(FILES ${qx_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples COMPONENT cli)
# Prometheus rules (with their unit test) and the Grafana dashboard for a fleet.
install(FILES ${CMAKE_SOURCE_DIR}/monitoring/brevonix-rules.yml
              ${CMAKE_SOURCE_DIR}/monitoring/brevonix-rules.test.yml
              ${CMAKE_SOURCE_DIR}/monitoring/brevonix-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/monitoring COMPONENT cli)
configure_file(${QX_PACKAGING_DIR}/line1.ini.in ${QX_GENERATED_DIR}/line1.ini @ONLY)
install(FILES ${QX_GENERATED_DIR}/line1.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/brevonix/examples
        COMPONENT cli)

configure_file(${QX_PACKAGING_DIR}/brevonix-cli@.service.in
               ${QX_GENERATED_DIR}/brevonix-cli@.service @ONLY)
install(FILES ${QX_GENERATED_DIR}/brevonix-cli@.service DESTINATION lib/systemd/system
        COMPONENT cli)
configure_file(${QX_PACKAGING_DIR}/qxsc@.service.in ${QX_GENERATED_DIR}/qxsc@.service @ONLY)
install(FILES ${QX_GENERATED_DIR}/qxsc@.service DESTINATION lib/systemd/system COMPONENT cli)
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

# The library for programs outside the tree.
if(TARGET brevonix-comm)
  install(TARGETS brevonix-comm EXPORT BrevonixCommTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
  get_target_property(qx_archive brevonix-comm-static QX_ARCHIVE)
  install(FILES ${qx_archive} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(DIRECTORY ${QX_PUBLIC_INCLUDE_DIR}/brevonix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT dev)

  # CMake: find_package(BrevonixComm 0.2) gives Brevonix::comm (shared) and
  # Brevonix::comm_static.
  set(qx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/BrevonixComm)
  install(EXPORT BrevonixCommTargets NAMESPACE Brevonix:: DESTINATION ${qx_cmake_dir}
          COMPONENT dev)
  configure_package_config_file(${QX_PACKAGING_DIR}/BrevonixCommConfig.cmake.in
    ${QX_GENERATED_DIR}/BrevonixCommConfig.cmake INSTALL_DESTINATION ${qx_cmake_dir}
    PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${QX_GENERATED_DIR}/BrevonixCommConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${QX_GENERATED_DIR}/BrevonixCommConfig.cmake
          ${QX_GENERATED_DIR}/BrevonixCommConfigVersion.cmake
          DESTINATION ${qx_cmake_dir} COMPONENT dev)

  # pkg-config: written at install time, so that its prefix is the one
  # installed to (cmake --install --prefix P, or /usr in the packages).
  set(QX_PC_PREFIX "@QX_PC_PREFIX@")  # left for the install
  configure_file(${QX_PACKAGING_DIR}/brevonix-comm.pc.in ${QX_GENERATED_DIR}/brevonix-comm.pc.in
                 @ONLY)
  install(CODE "
    set(QX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${QX_GENERATED_DIR}/brevonix-comm.pc.in\"
                   \"${QX_GENERATED_DIR}/pkgconfig/brevonix-comm.pc\" @ONLY)" COMPONENT dev)
  install(FILES ${QX_GENERATED_DIR}/pkgconfig/brevonix-comm.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/library/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbrevonix-comm-dev/examples COMPONENT dev)
  foreach(component lib dev)
    set(pkg libbrevonix-comm0)
    if(component STREQUAL "dev")
      set(pkg libbrevonix-comm-dev)
    endif()
    install(FILES ${QX_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
            COMPONENT ${component})
  endforeach()
endif()

# The Debian changelog, the same in every package.
set(qx_changelog ${QX_GENERATED_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${qx_changelog}
  COMMAND gzip -9n -c ${QX_PACKAGING_DIR}/changelog > ${qx_changelog}
  DEPENDS ${QX_PACKAGING_DIR}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(qx_changelog ALL DEPENDS ${qx_changelog})
install(FILES ${qx_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix COMPONENT cli)
if(TARGET Brevonix)
  install(FILES ${qx_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevonix-desktop
          COMPONENT desktop)
endif()
if(TARGET brevonix-comm)
  install(FILES ${qx_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbrevonix-comm0
          COMPONENT lib)
  install(FILES ${qx_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbrevonix-comm-dev
          COMPONENT dev)
endif()

# Man pages go in gzip-compressed, as Debian expects them, with the version
# and its date filled in.
string(REPLACE "." "-" QX_VERSION_DATE_ISO ${QX_VERSION_DATE})
set(qx_man_pages brevonix-cli secs-sim qxsc)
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

# Section 3: a page per public call of the library (docs/man/man3). The names
# of a page's NAME line other than its own become links to it.
if(TARGET brevonix-comm)
  file(GLOB qx_man3_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/man3/*.3)
  foreach(page_src ${qx_man3_pages})
    get_filename_component(page ${page_src} NAME_WE)
    set(src ${QX_GENERATED_DIR}/man3/${page}.3)
    configure_file(${page_src} ${src} @ONLY)
    set(out ${src}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND gzip -9n -c ${src} > ${out}
      DEPENDS ${src}
      COMMENT "Compressing man page ${page}.3")
    list(APPEND qx_man_outputs ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
    file(STRINGS ${page_src} lines)
    list(FIND lines ".SH NAME" at)
    math(EXPR at "${at} + 1")
    list(GET lines ${at} names)
    string(REGEX REPLACE " \\\\-.*" "" names "${names}")
    string(REPLACE ", " ";" names "${names}")
    foreach(alias ${names})
      if(NOT alias STREQUAL page)
        file(CREATE_LINK ${page}.3.gz ${QX_GENERATED_DIR}/man3/${alias}.3.gz SYMBOLIC)
        install(FILES ${QX_GENERATED_DIR}/man3/${alias}.3.gz
                DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
      endif()
    endforeach()
  endforeach()
endif()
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
if(TARGET brevonix-comm)
  list(APPEND CPACK_COMPONENTS_ALL lib dev)
endif()
set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME brevonix)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME brevonix-desktop)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libbrevonix-comm${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbrevonix-comm-dev)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SECS-I / HSMS protocol converter for semiconductor equipment")
# Joined with CONCAT: a list would be joined with ";", and removing those
# would also remove a semicolon of the text.
string(CONCAT CPACK_COMPONENT_CLI_DESCRIPTION
    "SECS-I / HSMS protocol converter for semiconductor equipment\n"
    "Holds a SECS-I link (RS-232 or TCP) and an HSMS link open at once and relays\n"
    "every SECS-II message unchanged between them, with trace files. Contains the\n"
    "console program brevonix-cli with a systemd service per line, the simulator\n"
    "secs-sim, the examples and the user guide. It needs no graphical libraries.")
string(CONCAT CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "SECS-I / HSMS protocol converter: the desktop program\n"
    "The desktop program Brevonix (and BrevonixE) with its two trace panes,\n"
    "for a machine with a display.")
string(CONCAT CPACK_COMPONENT_LIB_DESCRIPTION
    "SECS-I / HSMS communication library\n"
    "The shared library libbrevonix-comm: opens SECS-I (RS-232 or TCP) and HSMS\n"
    "connections from INI settings, runs their protocols in a control engine on\n"
    "threads of the program, and hands every received message and event to the\n"
    "program through callbacks.")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "SECS-I / HSMS communication library: development files\n"
    "Headers, the static archive, pkg-config and CMake files (BrevonixComm), a\n"
    "section-3 man page per call and two example programs, a host and an\n"
    "equipment, for programs built on libbrevonix-comm.")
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
# The library package gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${QX_PACKAGING_DIR}/postinst ${QX_PACKAGING_DIR}/prerm ${QX_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
