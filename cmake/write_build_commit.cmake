# Writes the build's git commit into OUTPUT as a C++ header, touching the file only when the
# commit changed, so that a build recompiles the version text only after a new commit.
#
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<header> [-DFALLBACK=<text>] -P write_build_commit.cmake
#
# Outside a git checkout (a source tarball) the commit is FALLBACK, or "unknown".
set(commit "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        set(commit "")
    else()
        # Uncommitted changes to tracked files make a build that no commit describes.
        execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} diff-index --quiet HEAD --
                        RESULT_VARIABLE dirty ERROR_QUIET)
        if(NOT dirty EQUAL 0)
            string(APPEND commit "-dirty")
        endif()
    endif()
endif()
if(commit STREQUAL "")
    if(FALLBACK)
        set(commit "${FALLBACK}")
    else()
        set(commit "unknown")
    endif()
endif()
set(text "// Generated at build time; do not edit.\n#pragma once\n#define KVL_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE ${OUTPUT} "${text}")
