# Read by cpack for each generator. Without dpkg-shlibdeps CPack would still
# build a .deb, but one whose Depends leaves out GLFW, GLEW and GLVND.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(KORVALE_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT KORVALE_DPKG_SHLIBDEPS)
        message(FATAL_ERROR "dpkg-shlibdeps is missing (Debian package dpkg-dev): it finds "
                            "the packages korvale's libraries come from.")
    endif()
endif()
