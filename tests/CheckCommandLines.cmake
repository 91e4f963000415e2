# Runs the built programs with the options a user types first, without a display: -DCLI=path [-DWINDOW=path]
# -DVERSION=text. Each case: program, arguments, exit status, text the output must hold (stdout and stderr).
set(env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM)
set(failures 0)
function(expect program status expected)
    execute_process(COMMAND ${env} ${program} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 60)
    string(FIND "${out}${err}" "${expected}" found)
    if(NOT result STREQUAL "${status}" OR found EQUAL -1)
        message(SEND_ERROR "${program} ${ARGN}: exit ${result} (want ${status}), output:\n${out}${err}\n"
                           "(want it to hold \"${expected}\")")
    endif()
    set(last_output "${out}${err}" PARENT_SCOPE)
endfunction()

foreach(flag --version -v)
    expect(${CLI} 0 "velmora-cli ${VERSION}" ${flag})
endforeach()
foreach(flag --help -h)
    expect(${CLI} 0 "Usage:" ${flag})
endforeach()
expect(${CLI} 2 "Unknown option 'frobnicate'" --frobnicate)
expect(${CLI} 2 "unexpected argument \"extra\"" --store /tmp search extra)

if(WINDOW)
    foreach(flag --version -v)
        expect(${WINDOW} 0 "velmora ${VERSION}" ${flag})
    endforeach()
    foreach(flag --help -h)
        expect(${WINDOW} 0 "Usage: velmora" ${flag})
    endforeach()
    expect(${WINDOW} 2 "Unknown option 'frobnicate'" --frobnicate)
    # No display: one line that says so, never Qt's abort.
    expect(${WINDOW} 1 "no display" /tmp)
    string(STRIP "${last_output}" line)
    if(line MATCHES "\n")
        message(SEND_ERROR "more than one line without a display:\n${last_output}")
    endif()
endif()
