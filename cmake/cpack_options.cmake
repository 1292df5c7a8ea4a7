# Read by cpack for each package it makes: both packages' units name
# /opt/zapline; the .deb installs there, puts the units where systemd finds
# them and documents itself as a Debian package must.
set(ENV{ZAPLINE_DIR} /opt/zapline)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zapline)
  set(ENV{ZAPLINE_UNIT_DIR} /lib/systemd/system)
  set(ENV{ZAPLINE_DEB_DOC} /usr/share/doc/zapline)
else()
  unset(ENV{ZAPLINE_UNIT_DIR})
  unset(ENV{ZAPLINE_DEB_DOC})
endif()
