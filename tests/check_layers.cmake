# The layers, checked: each folder of ours may include headers of the folders listed for it and
# no others, and the exchange's test executable links neither Qt Widgets nor Qt Gui.
#   cmake -DSOURCE=<project root> -DEXCHANGE_TEST=<test_signup_exchange> -P check_layers.cmake
# The build already hides the headers of layers a library does not link; this check also holds
# where it cannot (a tree included whole), and says which line broke the rule.

cmake_minimum_required(VERSION 3.25)

set(ours runtime toolkit signup app tools)
set(allowed_runtime runtime)
set(allowed_signup runtime signup)
set(allowed_toolkit runtime toolkit)
set(allowed_app runtime toolkit signup app)
set(allowed_tools runtime tools)

set(broken "")
foreach(folder IN LISTS ours)
    file(GLOB_RECURSE sources "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp"
        "${SOURCE}/${folder}/*.in")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[^\"]*\"([^/\"]+)/.*$" "\\1" layer "${line}")
            if(layer IN_LIST ours AND NOT layer IN_LIST allowed_${folder})
                file(RELATIVE_PATH name "${SOURCE}" "${source}")
                string(STRIP "${line}" line)
                string(APPEND broken "  ${name}: ${line} (${folder} may include: ${allowed_${folder}})\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# The dynamic section (ELF) or the import table (PE) names every library linked.
file(STRINGS "${EXCHANGE_TEST}" linked REGEX "Qt6(Widgets|Gui)")
if(linked)
    list(REMOVE_DUPLICATES linked)
    string(APPEND broken "  ${EXCHANGE_TEST} links ${linked}: the exchange must not need widgets\n")
endif()

if(broken)
    message(FATAL_ERROR "Layers broken:\n${broken}")
endif()
message(STATUS "Layers hold: runtime <- signup, toolkit <- app; tools on runtime")
