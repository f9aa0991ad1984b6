# Where the DLLs of a Windows build come from when it is cross-compiled with MinGW-w64: Qt's,
# OpenSSL's and curl's (the toolchain prefix's bin), the compiler's runtime (libstdc++, libgcc)
# and MinGW's (winpthread, zlib). The installer's rules take them from there, and Wine finds them
# there when the tests run.
function(korvadel_windows_dll_dirs out)
    get_target_property(core Qt6::Core IMPORTED_LOCATION_RELEASE)
    if(NOT core)
        get_target_property(core Qt6::Core IMPORTED_LOCATION)
    endif()
    get_filename_component(qt_bin "${core}" DIRECTORY)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
        OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(compiler_bin "${runtime}" DIRECTORY)
    set(dirs ${qt_bin} ${compiler_bin})
    foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
        list(APPEND dirs ${root}/bin ${root}/lib)
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(${out} ${dirs} PARENT_SCOPE)
endfunction()
