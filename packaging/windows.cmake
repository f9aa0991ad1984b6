# What the Windows installer holds beside korvadel.exe, all in its bin folder, as Qt looks for
# them there: the Qt plugins that Qt loads by name (the platform, the style, the picture formats)
# in folders named for their type, and every DLL that these and the executable import, found by
# reading their import tables and resolved as Windows would (beside the importer, then in the
# toolchain's folders). DLLs of Windows itself are left out; a DLL found nowhere fails the install.
set(korvadel_windows_plugins Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin
    Qt6::QGifPlugin Qt6::QICOPlugin Qt6::QJpegPlugin)

set(deployed)
foreach(plugin IN LISTS korvadel_windows_plugins)
    get_target_property(type ${plugin} QT_PLUGIN_TYPE)
    install(FILES "$<TARGET_FILE:${plugin}>" DESTINATION ${CMAKE_INSTALL_BINDIR}/${type})
    list(APPEND deployed "$<TARGET_FILE:${plugin}>")
endforeach()
# The exchange's module, loaded at the first sign-up, brings curl and OpenSSL.
list(APPEND deployed "$<TARGET_FILE:korvadel_signup_exchange>")

include(${PROJECT_SOURCE_DIR}/cmake/windows_runtime.cmake)
korvadel_windows_dll_dirs(search)
# The names of Windows' own DLLs, as Wine provides them.
file(GLOB system_dlls RELATIVE /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
    /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll)
string(TOLOWER "${system_dlls}" system_dlls)

install(CODE "
    set(EXECUTABLE \"$<TARGET_FILE:korvadel>\")
    set(LIBRARIES \"$<JOIN:${deployed},;>\")
    set(DIRECTORIES \"$<JOIN:${search},;>\")
    set(SYSTEM \"${system_dlls}\")
    set(OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows_dlls.cmake\")
")
