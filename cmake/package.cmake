# Installed layout and the Debian package. dosrun and mkdisks go to bin, the machine's own
# programs to the private program folder (see the top CMakeLists), the manual pages to man1.
set(CPACK_PACKAGE_NAME helixar-setup)
