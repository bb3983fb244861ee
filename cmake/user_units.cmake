# systemd user units, written at install time: they name the installed program, and
# `cmake --install --prefix P` may give another prefix than the configure did. They go
# where the user manager reads them for that prefix: lib/systemd/user under /usr and
# /usr/local, as distributions ship units; share/systemd/user under any other prefix,
# so that a personal install in ~/.local lands in ~/.local/share/systemd/user (the user
# manager does not read ~/.local/lib/systemd/user).
function(kalviro_install_user_units)
    foreach(template IN LISTS ARGN)
        get_filename_component(template ${template} ABSOLUTE)
        get_filename_component(unit ${template} NAME)
        string(REGEX REPLACE "\\.in$" "" unit ${unit})
        set(written ${CMAKE_CURRENT_BINARY_DIR}/install/${unit})
        install(CODE "
            set(CMAKE_INSTALL_FULL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
            if(NOT IS_ABSOLUTE \"\${CMAKE_INSTALL_FULL_BINDIR}\")
                set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${CMAKE_INSTALL_FULL_BINDIR}\")
            endif()
            set(unit_folder \"\${CMAKE_INSTALL_PREFIX}/share/systemd/user\")
            if(\"\${CMAKE_INSTALL_PREFIX}\" MATCHES \"^/usr(/local)?/*$\")
                set(unit_folder \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
            endif()
            configure_file(\"${template}\" \"${written}\" @ONLY)
            file(INSTALL DESTINATION \"\${unit_folder}\" TYPE FILE FILES \"${written}\")
            ")
    endforeach()
endfunction()
