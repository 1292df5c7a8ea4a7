# What the packages hold. Everything goes into one folder, since the program
# keeps its settings and its log beside itself:
#   Linux:   cmake --install build/release --prefix /opt/zapline
#   Windows: cpack in build/mingw, a zip that the user unpacks into C:\zapline
# The settings sample is installed as zapline.sample.ini, so that installing
# again never replaces the user's own zapline.ini.

set(ZAPLINE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
file(GLOB ZAPLINE_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)

install(TARGETS zapline RUNTIME DESTINATION .)
if(TARGET zapline-sim)
  # For the users' dry runs.
  install(TARGETS zapline-sim RUNTIME DESTINATION .)
endif()

if(WIN32)
  # Text files with CR LF line ends, which the Notepad of older Windows
  # versions needs; made at configure time, from the sources as they are.
  function(zapline_install_crlf source destination)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/package-text/${destination}/${name})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${output} "${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${output} DESTINATION ${destination})
  endfunction()
  zapline_install_crlf(${PROJECT_SOURCE_DIR}/README.md .)
  foreach(doc ${ZAPLINE_DOCS})
    zapline_install_crlf(${doc} docs)
  endforeach()
  zapline_install_crlf(${ZAPLINE_PACKAGING}/zapline.sample.ini .)
  zapline_install_crlf(${ZAPLINE_PACKAGING}/windows/zapline.reg .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME zapline)
  set(CPACK_PACKAGE_VENDOR zapline)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tunes a Roku's Philo app for SageTV, and sends it home when nothing records")
  set(CPACK_PACKAGE_FILE_NAME zapline-windows-x64)
  set(ZAPLINE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})  # include(CPack) changes the other
  # The files at the top of the zip: "Extract all" into C:\zapline puts
  # zapline.exe at C:\zapline\zapline.exe, where the guide has it.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  include(CPack)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${ZAPLINE_DOCS} DESTINATION docs)
  install(FILES ${ZAPLINE_PACKAGING}/zapline.sample.ini DESTINATION .)
  install(PROGRAMS ${ZAPLINE_PACKAGING}/linux/gentuner DESTINATION .)
  install(FILES ${ZAPLINE_PACKAGING}/linux/gentuner.sample.conf ${ZAPLINE_PACKAGING}/linux/watchdog.sample.conf
          DESTINATION .)
  install(FILES ${ZAPLINE_PACKAGING}/linux/zapline-watchdog@.timer DESTINATION systemd)
  # The service names the program's folder, which is known only at install
  # time (cmake --install --prefix).
  set(service zapline-watchdog@.service)
  install(CODE "
    set(ZAPLINE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/systemd/${service}\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${ZAPLINE_PACKAGING}/linux/${service}.in\" \"\${unit}\" @ONLY)
  ")
endif()

# The packages as a user gets them, each tuning its own simulator.
if(ZAPLINE_TESTS AND TARGET zapline-sim)
  set(tests ${PROJECT_SOURCE_DIR}/tests/package)
  if(WIN32)
    set(unpacked ${CMAKE_BINARY_DIR}/zip-test)
    add_test(NAME zip_unpack COMMAND sh ${tests}/zip_test.sh unpack ${CMAKE_BINARY_DIR}
             ${CMAKE_BINARY_DIR}/${ZAPLINE_PACKAGE_FILE_NAME}.zip ${unpacked})
    set_tests_properties(zip_unpack PROPERTIES FIXTURES_SETUP zip)
    add_test(NAME zip_contents COMMAND sh ${tests}/zip_test.sh contents ${PROJECT_SOURCE_DIR} ${unpacked})
    # Every .exe of the zip, found when the test runs.
    add_test(NAME zip_programs COMMAND sh -c "exec sh ${tests}/windows_exe_test.sh ${unpacked}/*.exe")
    add_test(NAME zip_smoke COMMAND sh ${tests}/smoke_test.sh ${unpacked} 127.0.2.7 wine)
    set_tests_properties(zip_contents zip_programs PROPERTIES FIXTURES_REQUIRED zip)
    set_tests_properties(zip_smoke PROPERTIES FIXTURES_REQUIRED "zip;wine")
  else()
    add_test(NAME install_tree COMMAND sh ${tests}/install_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
             127.0.2.8 127.0.2.9)
  endif()
endif()
