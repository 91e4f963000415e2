# velmora_library_soname(VAR library)
# Sets VAR, in the caller's scope and in the cache, to the SONAME recorded in the shared library file `library`:
# the name the loader looks for, and the one to pass to dlopen for a library opened on first use.
function(velmora_library_soname var library)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library}" RESULT_VARIABLE result OUTPUT_VARIABLE dump
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR NOT dump MATCHES "\n *SONAME +([^ \n]+)")
        message(FATAL_ERROR "Cannot read the SONAME of ${library} with ${CMAKE_OBJDUMP}: ${errors}")
    endif()
    set(${var} "${CMAKE_MATCH_1}" CACHE INTERNAL "SONAME of ${library}")
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
