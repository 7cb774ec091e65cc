# Run by the install: writes the desktop entry with the path the program is installed at, so
# that a prefix given to `cmake --install` is the one the desktop starts. The path is quoted as
# the Exec key wants it: inside the quotes a backslash escapes ", `, $ and itself, the key
# file's own escaping then doubles every backslash, and a % is written %%.
# A relative prefix is taken from the folder the install runs in, as the install's own files are.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(exec "${prefix}/bin/quillmar-desktop")
string(REPLACE "\\" "\\\\" exec "${exec}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" exec "${exec}")
endforeach()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(QM_INSTALLED_EXEC "\"${exec}\"")
configure_file("${QM_ENTRY_TEMPLATE}" "${QM_ENTRY_WRITTEN}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${QM_ENTRY_WRITTEN}")
