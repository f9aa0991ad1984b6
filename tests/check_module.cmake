# The exchange's module keeps nothing process-wide of runtime's: no object of static storage whose
# name is in runtime:: (a pool, a console's state, a flag) and no guard of one. What it needs of the
# process is the program's, handed over through its entry. The program itself holds its pools,
# which shows that the search finds such an object where there is one.
#   cmake -DNM=<nm> -DMODULE=<module> -DPROGRAM=<executable> -P check_module.cmake
function(runtime_statics file out)
    execute_process(COMMAND ${NM} --demangle ${file} OUTPUT_VARIABLE symbols
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} could not read ${file}")
    endif()
    # Writable data, small data, unique and weak objects (b d g s u v, local or global).
    string(REGEX MATCHALL "[^\n]* [bBdDgGsSuvV] [^\n]*runtime::[^\n]*" found "${symbols}")
    # A class's vtable and type information are constants, not state.
    list(FILTER found EXCLUDE REGEX " [bBdDgGsSuvV] (vtable|typeinfo|typeinfo name) for ")
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

runtime_statics(${MODULE} in_module)
if(in_module)
    string(REPLACE ";" "\n  " in_module "${in_module}")
    message(FATAL_ERROR "The module keeps process-wide things of its own:\n  ${in_module}")
endif()
runtime_statics(${PROGRAM} in_program)
foreach(pool fileWorkPool loaderPool)
    if(NOT in_program MATCHES "runtime::${pool}\\(\\)::pool")
        message(FATAL_ERROR "The search found no runtime::${pool}()'s pool in ${PROGRAM}")
    endif()
endforeach()
message(STATUS "The module keeps no runtime object of its own; the program holds its pools")
