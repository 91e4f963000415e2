# VELMORA_VERSION_TEXT: the project version, followed by `git describe` in parentheses when the sources are a git
# checkout and git is at hand ("1.0.0 (v1.0.0-3-gabc1234-dirty)"), else the project version alone. Taken when
# CMake configures; a new commit configures again so that the text does not go stale.
set(VELMORA_VERSION_TEXT "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE _velmora_describe OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _velmora_describe_result ERROR_QUIET)
    if(_velmora_describe_result EQUAL 0 AND NOT _velmora_describe STREQUAL "")
        set(VELMORA_VERSION_TEXT "${PROJECT_VERSION} (${_velmora_describe})")
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE _velmora_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(_velmora_watched "${_velmora_git_dir}/HEAD" "${_velmora_git_dir}/logs/HEAD")
            if(EXISTS "${_velmora_watched}")
                set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                             "${_velmora_watched}")
            endif()
        endforeach()
    endif()
endif()
message(STATUS "Velmora version: ${VELMORA_VERSION_TEXT}")
