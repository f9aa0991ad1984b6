# Run at install time (packaging/windows.cmake): installs into DESTINATION every DLL that
# EXECUTABLE and LIBRARIES import, and those that these import in turn, read from their import
# tables with MinGW's objdump (OBJDUMP) and found in DIRECTORIES. DLLs of Windows itself
# (SYSTEM, lower case) are left out; one found nowhere fails the install.
#
# CMake lowers the names it reads from an import table (Windows ignores the case of file names)
# and then looks for files of those names, which on Linux misses Qt6Core.dll and its kind: the
# names it cannot resolve are looked up again here, case ignored, and read in their turn.
# The install script runs under old policies: this one under today's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})

foreach(dir IN LISTS DIRECTORIES)
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name ${dll} NAME)
        string(TOLOWER ${name} name)
        if(NOT DEFINED found_${name})
            set(found_${name} ${dll})
        endif()
    endforeach()
endforeach()

set(libraries ${LIBRARIES})
set(by_name)
while(TRUE)
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES ${EXECUTABLE}
        LIBRARIES ${libraries}
        DIRECTORIES ${DIRECTORIES}
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        RESOLVED_DEPENDENCIES_VAR resolved
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    set(more FALSE)
    foreach(name IN LISTS unresolved)
        string(TOLOWER ${name} name)
        if(name IN_LIST SYSTEM)
            continue()
        endif()
        if(NOT DEFINED found_${name})
            message(FATAL_ERROR "${EXECUTABLE} needs ${name}, found nowhere in ${DIRECTORIES}")
        endif()
        if(NOT found_${name} IN_LIST by_name)
            list(APPEND by_name ${found_${name}})
            list(APPEND libraries ${found_${name}})
            set(more TRUE)
        endif()
    endforeach()
    if(NOT more)
        break()
    endif()
endwhile()
file(INSTALL ${resolved} ${by_name} DESTINATION ${DESTINATION})
cmake_policy(POP)
