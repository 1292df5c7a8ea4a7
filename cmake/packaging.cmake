# What the packages hold. Everything goes into one folder, since the program
# keeps its settings and its log beside itself:
#   Windows: zapline-<version>-windows-x64.zip, unpacked into C:\zapline
#   Linux:   zapline-<version>-linux-x64.tar.gz, a folder to put at /opt/zapline;
#            the .deb, which installs it into /opt/zapline and the units where
#            systemd finds them; or cmake --install <build> --prefix /opt/zapline
# cpack in the build tree makes the packages (the mingw and linux-package
# presets). The settings sample is installed as zapline.sample.ini, so that
# installing again never replaces the user's own zapline.ini, and the
# packages' README.md is the users' (packaging/README.md), not the
# repository's.

set(ZAPLINE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
file(GLOB ZAPLINE_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)

# Modes are the packages' own, never the builder's umask's nor the mode a
# checkout gave the sources (both group-writable under umask 002): folders
# and programs 0755, other files 0644. root runs the programs, so a folder
# or a file that another account may write would hand that account root.
set(ZAPLINE_FOLDER_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(ZAPLINE_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZAPLINE_FOLDER_MODE})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZAPLINE_FOLDER_MODE})

# The programs: the tool, the setup check and the simulator for dry runs,
# as far as this build makes them.
set(ZAPLINE_PROGRAMS zapline)
foreach(program zapline-check zapline-sim)
  if(TARGET ${program})
    list(APPEND ZAPLINE_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${ZAPLINE_PROGRAMS} RUNTIME DESTINATION .)
add_custom_target(zapline_programs)
add_dependencies(zapline_programs ${ZAPLINE_PROGRAMS})

set(CPACK_PACKAGE_NAME zapline)
set(CPACK_PACKAGE_VENDOR zapline)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tunes a Roku's Philo app for SageTV, and sends it home when nothing records")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # The version resource that Explorer's properties show.
  function(zapline_version_resource target description)
    set(ZAPLINE_RC_NAME ${target})
    set(ZAPLINE_RC_DESCRIPTION ${description})
    configure_file(${ZAPLINE_PACKAGING}/windows/version.rc.in ${CMAKE_BINARY_DIR}/version/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
  endfunction()
  zapline_version_resource(zapline "Tunes a Roku's Philo app for SageTV")
  if(TARGET zapline-check)
    zapline_version_resource(zapline-check "Checks zapline's settings, Roku and SageTV server")
  endif()

  # Text files with CR LF line ends, which the Notepad of older Windows
  # versions needs; made at configure time, from the sources as they are.
  function(zapline_install_crlf source destination)
    get_filename_component(name ${source} NAME)
    if(ARGC GREATER 2)
      set(name ${ARGV2})
    endif()
    set(output ${CMAKE_BINARY_DIR}/package-text/${destination}/${name})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${output} "${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${output} DESTINATION ${destination})
  endfunction()
  zapline_install_crlf(${ZAPLINE_PACKAGING}/README.md . README.md)
  foreach(doc ${ZAPLINE_DOCS})
    zapline_install_crlf(${doc} docs)
  endforeach()
  zapline_install_crlf(${ZAPLINE_PACKAGING}/zapline.sample.ini .)
  zapline_install_crlf(${ZAPLINE_PACKAGING}/windows/zapline.reg .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zapline-${PROJECT_VERSION}-windows-x64)
  # The files at the top of the zip: "Extract all" into C:\zapline puts
  # zapline.exe at C:\zapline\zapline.exe, where the guide has it.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(ZAPLINE_CONTACT "zapline maintainers <zapline@example.org>")
  install(FILES ${ZAPLINE_PACKAGING}/README.md DESTINATION . RENAME README.md)
  install(FILES ${ZAPLINE_DOCS} DESTINATION docs)
  # The Linux sample is the one sample's text with the Linux values: SageTV
  # there waits for the tune before it records, so a confirmed tune's waits
  # come out of the show (the sample's comments say so). A sample without
  # the line to replace stops the build rather than ship Windows' value.
  file(READ ${ZAPLINE_PACKAGING}/zapline.sample.ini sample)
  set(linux_values "ConfirmWaitTime=15000")
  foreach(value ${linux_values})
    string(REGEX REPLACE "=.*" "" key "${value}")
    string(REGEX MATCHALL "\n${key}=[^\r\n]*" found "${sample}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "zapline.sample.ini has ${count} lines ${key}=, not one")
    endif()
    string(REPLACE "${found}" "\n${value}" sample "${sample}")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/package-text/linux/zapline.sample.ini "${sample}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${ZAPLINE_PACKAGING}/zapline.sample.ini)
  install(FILES ${CMAKE_BINARY_DIR}/package-text/linux/zapline.sample.ini DESTINATION .)
  install(PROGRAMS ${ZAPLINE_PACKAGING}/linux/gentuner DESTINATION .)
  install(FILES ${ZAPLINE_PACKAGING}/linux/gentuner.sample.conf ${ZAPLINE_PACKAGING}/linux/watchdog.sample.conf
          DESTINATION .)
  # The units name the program's folder: the install prefix, or /opt/zapline
  # in the packages, whose cpack options (cmake/cpack_options.cmake) also
  # move them where systemd finds them in the .deb, and add the files that a
  # Debian package documents itself with.
  install(CODE "
    # Folders made here are 0755 whatever the umask, as install() makes its own.
    function(zapline_folder folder)
      if(NOT IS_DIRECTORY \"\${folder}\")
        get_filename_component(parent \"\${folder}\" DIRECTORY)
        zapline_folder(\"\${parent}\")
        file(MAKE_DIRECTORY \"\${folder}\")
        file(CHMOD \"\${folder}\" PERMISSIONS ${ZAPLINE_FOLDER_MODE})
      endif()
    endfunction()
    set(ZAPLINE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
    set(units \"\${CMAKE_INSTALL_PREFIX}/systemd\")
    if(DEFINED ENV{ZAPLINE_DIR})
      set(ZAPLINE_DIR \"\$ENV{ZAPLINE_DIR}\")
    endif()
    if(DEFINED ENV{ZAPLINE_UNIT_DIR})
      set(units \"\$ENV{ZAPLINE_UNIT_DIR}\")
    endif()
    foreach(unit zapline-watchdog@.service zapline-watchdog@.timer)
      set(source \"${ZAPLINE_PACKAGING}/linux/\${unit}\")
      set(how COPYONLY)
      if(EXISTS \"\${source}.in\")
        set(source \"\${source}.in\")
        set(how @ONLY)
      endif()
      message(STATUS \"Installing: \$ENV{DESTDIR}\${units}/\${unit}\")
      zapline_folder(\"\$ENV{DESTDIR}\${units}\")
      configure_file(\"\${source}\" \"\$ENV{DESTDIR}\${units}/\${unit}\" \${how}
                     FILE_PERMISSIONS ${ZAPLINE_FILE_MODE})
    endforeach()
    if(DEFINED ENV{ZAPLINE_DEB_DOC})
      set(doc \"\$ENV{DESTDIR}\$ENV{ZAPLINE_DEB_DOC}\")
      zapline_folder(\"\${doc}\")
      configure_file(\"${ZAPLINE_PACKAGING}/debian/copyright\" \"\${doc}/copyright\" COPYONLY
                     FILE_PERMISSIONS ${ZAPLINE_FILE_MODE})
      set(PROJECT_VERSION ${PROJECT_VERSION})
      set(ZAPLINE_DEB_VERSION ${PROJECT_VERSION}-1)
      set(CPACK_PACKAGE_CONTACT \"${ZAPLINE_CONTACT}\")
      string(TIMESTAMP ZAPLINE_DEB_DATE \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
      configure_file(\"${ZAPLINE_PACKAGING}/debian/changelog.in\" \"\${doc}/changelog.Debian\" @ONLY
                     FILE_PERMISSIONS ${ZAPLINE_FILE_MODE})
      execute_process(COMMAND gzip -9nf \"\${doc}/changelog.Debian\" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  ")

  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME zapline-${PROJECT_VERSION}-linux-x64)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_CONTACT ${ZAPLINE_CONTACT})
  # The maintainer scripts: /opt/zapline root's and 0755 on every install
  # and upgrade, systemd reloaded when it runs, the watchdog's timers stopped
  # and disabled on removal. Their modes are dpkg's (0755, the rest 0644).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZAPLINE_PACKAGING}/debian/preinst ${ZAPLINE_PACKAGING}/debian/postinst
      ${ZAPLINE_PACKAGING}/debian/prerm ${ZAPLINE_PACKAGING}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zapline steps a Roku box to a channel of the Philo app for SageTV over
Roku's remote control protocol, and as a watchdog sends the box to its home
screen when SageTV records nothing from it. The programs are linked
statically and live in /opt/zapline beside their settings and log.")
endif()
set(ZAPLINE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})  # include(CPack) changes the other
include(CPack)

# The packages as a user gets them, each tuning its own simulator.
if(TARGET zapline-sim)
  set(tests ${PROJECT_SOURCE_DIR}/tests/package)
  # Those that listen on fixed loopback addresses do it on a loopback of their
  # own; not under Wine, whose server makes the sockets in its own network.
  set(private sh ${PROJECT_SOURCE_DIR}/tests/private_network.sh)
  if(WIN32)
    set(unpacked ${CMAKE_BINARY_DIR}/zip-test)
    add_test(NAME zip_unpack COMMAND sh ${tests}/zip_test.sh unpack ${CMAKE_BINARY_DIR}
             ${CMAKE_BINARY_DIR}/${ZAPLINE_PACKAGE_FILE_NAME}.zip ${unpacked})
    set_tests_properties(zip_unpack PROPERTIES FIXTURES_SETUP zip)
    add_test(NAME zip_contents COMMAND sh ${tests}/zip_test.sh contents ${PROJECT_SOURCE_DIR} ${unpacked})
    # Every .exe of the zip, found when the test runs.
    add_test(NAME zip_programs COMMAND sh -c "exec sh ${tests}/windows_exe_test.sh ${PROJECT_VERSION} ${unpacked}/*.exe")
    add_test(NAME zip_smoke COMMAND sh ${tests}/smoke_test.sh ${unpacked} 127.0.2.7 wine)
    # The stack protector in every program, and the checked calls under the
    # build's own compiler options.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    add_test(NAME zip_hardened COMMAND sh ${tests}/zip_test.sh hardened ${CMAKE_BINARY_DIR} ${unpacked}
             ${CMAKE_CXX_COMPILER} ${flags} "$<TARGET_PROPERTY:zapline_core,COMPILE_OPTIONS>" -std=c++20
             COMMAND_EXPAND_LISTS)
    set_tests_properties(zip_contents zip_programs zip_hardened PROPERTIES FIXTURES_REQUIRED zip)
    # The guide's tune.cmd for two or more Rokus, under wine's cmd.
    add_test(NAME zip_tunecmd COMMAND sh ${tests}/zip_test.sh tunecmd ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
             ${unpacked} 127.0.2.16)
    set_tests_properties(zip_smoke zip_tunecmd PROPERTIES FIXTURES_REQUIRED "zip;wine")
    set_tests_properties(zip_unpack zip_contents zip_programs zip_smoke zip_hardened zip_tunecmd
                         PROPERTIES RESOURCE_GROUPS cpu:4)
  else()
    add_test(NAME install_tree COMMAND ${private} sh ${tests}/install_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
             127.0.2.8 127.0.2.9 ${ZAPLINE_PROGRAMS})
    set_tests_properties(install_tree PROPERTIES LABELS package)
    # The guide's gentuner script for containers and its cron lines, run as written.
    add_test(NAME guide_commands COMMAND ${private} sh ${tests}/guide_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} 127.0.2.15)
    set_tests_properties(guide_commands PROPERTIES LABELS package)
    # The watchdog's unit: systemd-analyze's verdict, and runs confined by its settings.
    add_test(NAME unit_security COMMAND sh ${tests}/unit_test.sh security ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(unit_security PROPERTIES LABELS package SKIP_RETURN_CODE 77)
    # Not in a sanitized build: its leak check stops the program's threads
    # by tracing them, which the confinement and strace refuse; the shipped
    # programs carry no such runtime.
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      add_test(NAME unit_confined COMMAND ${private} sh ${tests}/unit_test.sh confined ${CMAKE_BINARY_DIR} 127.0.2.12)
      set_tests_properties(unit_confined PROPERTIES LABELS package SKIP_RETURN_CODE 77)
    endif()
    # The .deb's preinst in roots of the test's own: plain installs, links
    # and files in place of its folders, and SageTV's account swapping docs/
    # for a link while dpkg -i runs (root only). Its programs run nowhere, so
    # any build's .deb will do.
    add_test(NAME deb_preinst COMMAND sh ${tests}/linux_test.sh preinst ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    # A dpkg that hangs (say on a FIFO it opened) fails it rather than the run.
    set_tests_properties(deb_preinst PROPERTIES LABELS package SKIP_RETURN_CODE 77 RESOURCE_GROUPS cpu:2 TIMEOUT 300)
    if(ZAPLINE_STATIC)
      # The packages themselves, from the tree that builds them.
      set(unpacked ${CMAKE_BINARY_DIR}/tarball-test)
      add_test(NAME tarball_unpack COMMAND sh ${tests}/linux_test.sh unpack ${CMAKE_BINARY_DIR}
               ${CMAKE_BINARY_DIR}/${ZAPLINE_PACKAGE_FILE_NAME}.tar.gz ${unpacked})
      set_tests_properties(tarball_unpack PROPERTIES FIXTURES_SETUP tarball)
      add_test(NAME tarball_contents COMMAND sh ${tests}/linux_test.sh contents ${PROJECT_SOURCE_DIR} ${unpacked}
               /opt/zapline ${ZAPLINE_PROGRAMS})
      add_test(NAME tarball_static COMMAND sh ${tests}/linux_test.sh static ${unpacked} ${ZAPLINE_PROGRAMS})
      add_test(NAME tarball_chroot COMMAND ${private} sh ${tests}/linux_test.sh chroot ${PROJECT_SOURCE_DIR} ${unpacked}
               127.0.2.10)
      # glibc warns that a static getaddrinfo needs its NSS modules: it does not, for files and dns.
      add_test(NAME tarball_resolve COMMAND ${private} sh ${tests}/linux_test.sh resolve ${PROJECT_SOURCE_DIR} ${unpacked}
               127.0.2.13 127.0.2.14)
      set_tests_properties(tarball_contents tarball_static tarball_chroot tarball_resolve
                           PROPERTIES FIXTURES_REQUIRED tarball)
      add_test(NAME deb COMMAND ${private} sh ${tests}/linux_test.sh deb ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
               127.0.2.11)
      set_tests_properties(tarball_chroot tarball_resolve deb PROPERTIES SKIP_RETURN_CODE 77)
      # A build of its own, from the sources as a checkout under umask 002
      # leaves them: the modes come from the install rules alone.
      add_test(NAME package_modes COMMAND sh ${tests}/linux_test.sh modes ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
      # Label static: the linux-package workflow runs these alone, the others
      # having run in the default one.
      set_tests_properties(tarball_unpack tarball_contents tarball_static tarball_chroot tarball_resolve deb
                           package_modes PROPERTIES LABELS "package;static")
    endif()
  endif()
endif()
