# Run by cpack on the staged files, before it packs them: the program is
# stripped as Debian strips programs (dh_strip): no symbols, no debug
# information, no compiler notes. The build keeps its own copy whole.
set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KORVALE_PROGRAM}")
execute_process(COMMAND ${CPACK_KORVALE_STRIP} --remove-section=.comment --remove-section=.note
                        ${program}
                COMMAND_ERROR_IS_FATAL ANY)
