# The Debian packages, built by CPack from an install to /usr (the "package"
# preset; ./dev.sh package):
#   libplinth0       the shared library, under its soname
#   libferrule-dev   the headers, static libraries and pkg-config files of
#                    Plinth, the FDC emulator, fcbhost and Tether
#   ferrule          the programs, their manual pages and bash completion
# Every install rule belongs to one of the components lib, dev and tools: the
# top-level list sets the default per area, and the shared library says so
# where it is installed.

# pkg-config files of the static libraries. They are C++ inside, so a C
# program that links them takes the C++ runtime too. Like plinth.pc, each
# finds its prefix from where it lies.
file(RELATIVE_PATH PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" PC_TO_PREFIX "${PC_TO_PREFIX}")
foreach(lib fdc fcbhost tether)
  set(PC_NAME ${lib})
  set(PC_LIBS "-l${lib}")
  if(lib STREQUAL "fdc")
    set(PC_DESCRIPTION "NEC uPD765 floppy controller emulation (765.h); -lfdc_plinth adds drives backed by Plinth")
  elseif(lib STREQUAL "fcbhost")
    set(PC_DESCRIPTION "CP/M BDOS file calls served from host directories (fcbhost.h)")
  else()
    set(PC_DESCRIPTION "An emulated parallel port carried to a real port, a file, a pipe or a socket (tether.h)")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/static.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# Each package's copyright and changelog, as Debian keeps them.
foreach(pkg libplinth0 libferrule-dev ferrule)
  if(pkg STREQUAL "libplinth0")
    set(component lib)
  elseif(pkg STREQUAL "libferrule-dev")
    set(component dev)
  else()
    set(component tools)
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
          COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/changelog DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrule)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No package-wide summary: CPack would put it before each package's own.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(FERRULE_MAINTAINER "Ferrule maintainers <maintainers@ferrule.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FERRULE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The programs that load libplinth.so.0 find it in the build tree; its
# package is named in their dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/plinth)
# Manual pages and changelogs are kept compressed, as Debian wants them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_docs.cmake)

set(FERRULE_DEB_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libplinth0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "disc-image library for 8-bit computer floppy discs
Plinth opens disc image files in eight formats (CPCEMU DSK and Extended DSK,
raw, APRIDISK, CopyQM, CFI, MYZ80, NanoWasp), compressed images, a host
directory presented as a CP/M disc, real floppy drives and drives on another
machine reached over a serial line, and reads, writes and formats their
sectors through one handle.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libferrule-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libplinth0 (= ${FERRULE_DEB_VERSION}), zlib1g-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "disc, FDC, CP/M and parallel-port libraries for emulators (development)
The C headers plinth.h, 765.h, fcbhost.h and tether.h, the static libraries
and pkg-config files of Plinth (disc images and drives), the NEC uPD765
floppy controller emulation, the CP/M file redirector fcbhost and the
parallel link library Tether, for the authors of emulators of 8-bit
machines.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ferrule)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libplinth0 (= ${FERRULE_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "disc and tape tools for 8-bit computers
Tools for the floppy discs and cassette tapes of the Amstrad CPC and PCW, the
ZX Spectrum and +3 and CP/M machines: plinth shows, creates and converts disc
images and moves files on CP/M discs; discmint makes a bootable +3 disc of a
snapshot; reeler puts a disc on a tape that rebuilds it on a +3; comhost
serves discs over a serial line; cpmrun runs CP/M programs on host
directories; thawreel, headstrip, reelcat, reeladd, reelsplit and reelpick
convert, list, extend and take apart tape files.")

include(CPack)
