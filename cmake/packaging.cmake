# The installed layout (cmake --install) and the Debian package (cpack -G DEB):
#   bin/                          tolvarent, tolvarent-audit, exchange-sim, tolvarent-sweep,
#                                 tolvarent-report
#   libexec/tolvarent/            run-shard, which tolvarent-sweep runs
#   lib/tolvarent/python/         the report's Python environment (Debian's python3 and
#                                 packages, the pinned libraries Debian lacks)
#   share/tolvarent/report/       the report's Python modules, which tolvarent-report runs
#   share/man/man1/               the manual pages, compressed
#   share/doc/tolvarent/          README, copyright, changelog
#   lib/systemd/system/           tolvarent-sweep.service and .timer
# The package installs under /usr: cpack -G DEB --config BUILD/CPackConfig.cmake
include(GNUInstallDirs)

# Units go where systemd keeps packaged units, below the prefix, so that
# cmake --install --prefix DIR writes nothing outside DIR: systemd reads
# /usr/lib/systemd/system and /usr/local/lib/systemd/system alike (and /lib is
# /usr/lib on merged-/usr systems). pkg-config's answer is taken when it lies
# under the prefix.
set(TOLVARENT_SYSTEMD_UNIT_DIR "" CACHE STRING
    "Folder for the systemd units, absolute or relative to the prefix (default: found)")
set(unit_dir "${TOLVARENT_SYSTEMD_UNIT_DIR}")
if(NOT unit_dir)
  set(unit_dir lib/systemd/system)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(found_unit_dir systemd systemdsystemunitdir)
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${found_unit_dir}" NORMALIZE under_prefix)
    if(found_unit_dir AND under_prefix)
      cmake_path(RELATIVE_PATH found_unit_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
      set(unit_dir "${found_unit_dir}")
    endif()
  endif()
endif()

install(TARGETS tolvarent tolvarent-audit exchange-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS deploy/systemd/tolvarent-sweep tools/report/tolvarent-report
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY tools/report/sweep_report DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvarent/report
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# The report's environment is made when installing (so when the package is
# built), from the pinned list scripts/python-env.sh reads: the installed
# report fetches nothing. Its link to Debian's interpreter is relative to
# where it lands, without DESTDIR.
set(report_env lib/tolvarent/python)
install(CODE "
  set(at \"\${CMAKE_INSTALL_PREFIX}/${report_env}\")
  message(STATUS \"Making the report's Python environment: \$ENV{DESTDIR}\${at}\")
  execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/python-env.sh\" --into \"\$ENV{DESTDIR}\${at}\" \"\${at}\"
                  COMMAND_ERROR_IS_FATAL ANY)")
install(PROGRAMS deploy/run-shard.sh DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tolvarent
        RENAME run-shard)
install(FILES deploy/systemd/tolvarent-sweep.service deploy/systemd/tolvarent-sweep.timer
        DESTINATION ${unit_dir})

# Manual pages and the changelog, compressed as Debian keeps them; the fixed
# time stamp makes the package the same from one build to the next.
set(generated ${CMAKE_BINARY_DIR}/packaging)
function(tolvarent_gzip file destination)
  execute_process(COMMAND gzip -9 --no-name --force --keep ${file} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${file}.gz DESTINATION ${destination})
endfunction()
# The pages carry the version themselves, so that they read right from a
# checkout too (man -l docs/man/...); one that names another is a build error.
set(TOLVARENT_MAN_PAGES tolvarent tolvarent-audit exchange-sim)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
foreach(page ${TOLVARENT_MAN_PAGES})
  file(STRINGS docs/man/${page}.1 title REGEX "^\\.TH ")
  if(NOT title MATCHES " \"tolvarent ${version_pattern}\" ")
    message(FATAL_ERROR "docs/man/${page}.1 names another version than the project's "
                        "${PROJECT_VERSION} on its .TH line: ${title}")
  endif()
  configure_file(docs/man/${page}.1 ${generated}/${page}.1 COPYONLY)
  tolvarent_gzip(${generated}/${page}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# tolvarent(1) describes the sweep service's runner and the report as well.
foreach(page tolvarent-sweep tolvarent-report)
  file(CONFIGURE OUTPUT ${generated}/${page}.1 CONTENT ".so man1/tolvarent.1\n")
  tolvarent_gzip(${generated}/${page}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(deploy/debian/changelog ${generated}/changelog @ONLY)
tolvarent_gzip(${generated}/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES README.md deploy/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TOLVARENT_MAINTAINER "tolvarent maintainers <maintainers@tolvarent.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvarent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLVARENT_MAINTAINER}")
# The licence: its text for the generators that show one; a Debian package
# names it in its copyright file, which lintian checks.
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The exchange is reached over HTTPS: libcurl needs the CA certificates.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The report after each scheduled run; the sweep runs without them. Its
# environment takes from Debian the python3 its pinned libraries are built
# for, and the packages its one list (the dependencies of
# tools/report/pyproject.toml) names bare: NAME is python3-NAME.
# A build of the programs alone (the container image's) may have no Python;
# making the environment, when installing, needs it anyway.
set(report_recommends python3)
if(EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d;%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(GET python_version 0 python_major)
  list(GET python_version 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(report_recommends
      "python3 (>= ${python_major}.${python_minor}~), python3 (<< ${python_major}.${python_next})")
endif()
file(READ tools/report/pyproject.toml report_project)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS tools/report/pyproject.toml)
string(REGEX MATCH "\ndependencies = \\[([^]]*)\\]" _ "${report_project}")
string(REGEX MATCHALL "\"[A-Za-z0-9_.-]+\"" report_debian "${CMAKE_MATCH_1}")
foreach(name IN LISTS report_debian)
  string(REPLACE "\"" "" name "${name}")
  string(APPEND report_recommends ", python3-${name}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${report_recommends}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "backtests trading-strategy settings over OKX market data")
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
"tolvarent downloads the latest candles of the exchange's USDT perpetual
swaps at seven bar sizes, simulates two strategies at eight confidence
thresholds on each, and writes one JSON line per combination, optionally one
per simulated trade, and a summary. Several processes split the work by
shard.

The package also holds tolvarent-audit, which runs a sweep archived by the
relay again under other fill rules and without forming candles,
exchange-sim, a local stand-in for the exchange, and a systemd timer that
runs a sweep every day into /var/lib/tolvarent/.

License: Apache-2.0.")
include(CPack)
