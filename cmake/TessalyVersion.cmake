# The version that both programs print: the project's, plus the commit the build came from when
# the sources are a git checkout. Git is asked at configure time; CMake configures again when the
# checkout moves to another commit, so the header stays true to HEAD. Without git, or outside a
# checkout of these sources, the version stands alone.
set(TESSALY_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
    # Only a checkout of these sources counts, not a repository that happens to hold them.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
                            --symbolic-full-name HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_lines RESULT_VARIABLE git_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" git_lines "${git_lines}")
    list(LENGTH git_lines git_line_count)
    if(git_result EQUAL 0 AND git_line_count EQUAL 3)
        list(GET git_lines 0 git_top)
        list(GET git_lines 1 git_dir)
        list(GET git_lines 2 git_ref) # refs/heads/<branch>, or HEAD when detached
        file(REAL_PATH "${git_top}" git_top)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
        if(git_top STREQUAL source_dir)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                            OUTPUT_VARIABLE TESSALY_COMMIT RESULT_VARIABLE git_result
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${git_ref}
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                            OUTPUT_VARIABLE git_ref_file
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(NOT git_result EQUAL 0)
                set(TESSALY_COMMIT "")
            endif()
            # Configure again when HEAD moves: HEAD's file changes on a checkout, the branch's
            # ref file on a commit (a worktree keeps its HEAD apart from the shared refs; a
            # packed ref has no file of its own).
            get_filename_component(git_ref_file "${git_ref_file}" ABSOLUTE
                                   BASE_DIR ${PROJECT_SOURCE_DIR})
            foreach(file IN ITEMS ${git_dir}/HEAD ${git_ref_file})
                if(EXISTS ${file})
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
                endif()
            endforeach()
        endif()
    endif()
endif()
if(TESSALY_COMMIT)
    set(TESSALY_VERSION_TEXT "${PROJECT_VERSION} (commit ${TESSALY_COMMIT})")
else()
    set(TESSALY_VERSION_TEXT "${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tessaly_version.h.in
               ${CMAKE_BINARY_DIR}/generated/tessaly_version.h @ONLY)
add_library(tessaly_version INTERFACE)
target_include_directories(tessaly_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
