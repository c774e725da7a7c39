# Run by CPack between its install into the staging folder and the packing: adds /etc/zulkernel,
# which an install into a prefix has no place for. CPack sets DESTDIR to the staging folder,
# which file(INSTALL) puts before the absolute destination.
file(INSTALL ${CPACK_ZUL_SOURCE_DIR}/packaging/tmex-ports.conf DESTINATION /etc/zulkernel)
