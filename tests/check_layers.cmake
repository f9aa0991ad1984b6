# The layers, checked: each folder of ours may include headers of the folders listed for it and
# no others, and the exchange's test executable links neither Qt Widgets nor Qt Gui.
#   cmake -DSOURCE=<project root> -DEXCHANGE_TEST=<test_signup_exchange> -P check_layers.cmake
# The build already hides the headers of layers a library does not link; this check also holds
# where it cannot (a tree included whole), and says which line broke the rule.

cmake_minimum_required(VERSION 3.25)

# signup/ holds two layers of its own beside the interface the pages use: the wire (no libcurl),
# below it, and the exchange (the only place that links libcurl), above it; the pages include
# neither.
set(ours runtime toolkit signup signup/wire signup/https app tools)
set(allowed_runtime runtime)
set(allowed_signup runtime signup/wire signup)
set(allowed_signup/wire runtime signup/wire)
set(allowed_signup/https runtime signup signup/wire signup/https)
set(allowed_toolkit runtime toolkit)
set(allowed_app runtime toolkit signup app)
set(allowed_tools runtime tools)

# The layer of a path in the tree: its first folder, or signup/wire and signup/https.
function(layer_of path out)
    string(REGEX MATCH "^(signup/(wire|https)|[^/]+)/" layer "${path}")
    string(REGEX REPLACE "/$" "" layer "${layer}")
    set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(broken "")
set(sources "")
foreach(top IN ITEMS runtime toolkit signup app tools)
    file(GLOB_RECURSE found "${SOURCE}/${top}/*.h" "${SOURCE}/${top}/*.cpp" "${SOURCE}/${top}/*.in")
    list(APPEND sources ${found})
endforeach()
foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE}" "${source}")
    layer_of("${name}" folder)
    if(NOT folder IN_LIST ours)
        continue()
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
        layer_of("${included}" layer)
        if(layer IN_LIST ours AND NOT layer IN_LIST allowed_${folder})
            string(STRIP "${line}" line)
            string(APPEND broken "  ${name}: ${line} (${folder} may include: ${allowed_${folder}})\n")
        endif()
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
message(STATUS "Layers hold: runtime <- signup/wire <- signup <- signup/https, toolkit <- app; tools on runtime")
